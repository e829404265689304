/*
 * Holds the chords that the desktop's shortcut service watches for the application and turns a
 * press into a dispatched action. Three maps move together: registrations by action, actions by
 * service id, and the problems of chords that could not be had. A press from the service comes in
 * as an id and a menu key press as a chord; both are resolved through the id map. Pausing releases
 * the chords but keeps the registrations, so resuming can restore them. The service is attached by
 * connect() after construction, which makes that the way to obtain a usable registry.
 */
#include "app/src/shortcuts/registry.hpp"

#include <gtk/gtk.h>

#include "app/src/commands/settings.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/tray/tray.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::shortcuts::registry {

namespace log = pimo_capture_core::log;
namespace gs = global_shortcuts;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::shortcuts::registry";

std::string written_out(const Hotkey& hotkey) {
    return fmt::format("Hotkey {{ command: {}, control: {}, option: {}, shift: {}, key: {:?} }}",
                       hotkey.command, hotkey.control, hotkey.option, hotkey.shift, hotkey.key);
}

// Begins without a problem; register_saved fills that in once it knows the outcome, while assign
// builds one only for a chord the service already holds.
Registration registration_of(const Hotkey& hotkey, const Chord& chord) {
    return {hotkey, chord.modifiers, chord.key, chord.id, std::nullopt};
}

}  // namespace

// Null when the service has no code for the key. Modifiers are combined as bits and the id is
// computed from modifiers and key alone, so the same chord yields the same id wherever it comes
// from; on_hotkey depends on that. Command with shift gives kSuper | kShift.
std::optional<Chord> chord_of(const Hotkey& hotkey) {
    auto key = gs::key_code(hotkey.key);
    if (!key)
        return std::nullopt;
    gs::Modifiers modifiers = 0;
    if (hotkey.command)
        modifiers |= gs::kSuper;
    if (hotkey.control)
        modifiers |= gs::kControl;
    if (hotkey.option)
        modifiers |= gs::kAlt;
    if (hotkey.shift)
        modifiers |= gs::kShift;
    return Chord{modifiers, *key, gs::shortcut_id(modifiers, *key)};
}

Hotkeys::Hotkeys(SavedChords settings,
                 std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system,
                 std::function<void(ShortcutAction)> dispatch)
    : settings_(std::move(settings)), system_(std::move(system)), dispatch_(std::move(dispatch)) {}

Hotkeys::~Hotkeys() = default;

std::expected<std::shared_ptr<Hotkeys>, std::string> Hotkeys::connect(
    SavedChords settings, std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system,
    std::function<void(ShortcutAction)> dispatch, const char* display) {
    auto hotkeys =
        std::make_shared<Hotkeys>(std::move(settings), std::move(system), std::move(dispatch));
    // Weak because the service, which keeps the callback, is itself owned by the registry; a
    // shared pointer would form a cycle and neither would be freed.
    std::weak_ptr<Hotkeys> weak = hotkeys;
    auto service = gs::GlobalShortcuts::connect(
        [weak](gs::ShortcutId id) {
            if (auto live = weak.lock())
                live->on_pressed(id);
        },
        display);
    if (!service)
        return std::unexpected(service.error());
    hotkeys->service_ = std::move(*service);
    return hotkeys;
}

std::vector<bool> Hotkeys::reserved(const std::vector<Hotkey>& hotkeys) {
    if (!system_ || hotkeys.empty())
        return std::vector<bool>(hotkeys.size(), false);
    auto answer = system_->reserved(hotkeys);
    // Cuts or pads the port's answer to one flag per hotkey so that callers may index it: for
    // three hotkeys, an answer of {true} becomes {true, false, false}, missing flags counting as
    // free.
    answer.resize(hotkeys.size(), false);
    return answer;
}

std::optional<HotkeyProblem> Hotkeys::register_chord(ShortcutAction action,
                                                     const Registration& chord) {
    auto done = service_->register_chord(chord.modifiers, chord.hotkey.key);
    if (done)
        return std::nullopt;
    log::warn(kTarget, "could not register the hotkey of {}: {}", variant_name(action),
              done.error().message);
    return HotkeyProblem::Unavailable;
}

void Hotkeys::unregister(gs::ShortcutId id) {
    auto done = service_->unregister(id);
    if (!done)
        log::warn(kTarget, "could not {} hotkey: {}", "unregister", done.error().message);
}

void Hotkeys::set_problem(ShortcutAction action, std::optional<HotkeyProblem> problem) {
    if (problem)
        problems_[action] = *problem;
    else
        problems_.erase(action);
}

// Takes the old entries out before the new ones go in. With the same chord assigned again the old
// and new ids are equal, and erasing afterwards would remove the fresh id. An empty next clears
// the action, its problem included. Touches only the maps; registering with the service is the
// caller's job.
void Hotkeys::replace_registration(ShortcutAction action, std::optional<Registration> next) {
    std::optional<HotkeyProblem> problem;
    if (auto old = registrations_.find(action); old != registrations_.end()) {
        ids_.erase(old->second.id);
        registrations_.erase(old);
    }
    if (next) {
        ids_[next->id] = action;
        problem = next->problem;
        registrations_[action] = std::move(*next);
    }
    set_problem(action, problem);
}

std::optional<HotkeyProblem> Hotkeys::problem(ShortcutAction action) const {
    auto found = problems_.find(action);
    return found == problems_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<ShortcutAction> Hotkeys::action_of(gs::ShortcutId id) const {
    auto found = ids_.find(id);
    return found == ids_.end() ? std::nullopt : std::optional(found->second);
}

std::map<ShortcutAction, Registration> Hotkeys::registrations() const {
    return registrations_;
}

void Hotkeys::register_saved() {
    const Shortcuts chords = settings_.in_force();
    std::vector<ShortcutAction> actions;
    std::vector<Hotkey> hotkeys;
    for (auto action : pimo_capture_core::shortcuts::kActions)
        if (auto hotkey = chords.get(action)) {
            actions.push_back(action);
            hotkeys.push_back(*hotkey);
        }
    // One question for all chords; used[i] belongs to actions[i] and hotkeys[i], which were filled
    // in step.
    const auto used = reserved(hotkeys);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto action = actions[i];
        auto chord = chord_of(hotkeys[i]);
        if (!chord) {
            log::warn(kTarget, "saved hotkey {} of {} is not a valid shortcut",
                      written_out(hotkeys[i]), variant_name(action));
            continue;
        }
        auto registration = registration_of(hotkeys[i], *chord);
        if (used[i]) {
            log::warn(kTarget, "the desktop uses the hotkey of {}; not registering it",
                      variant_name(action));
            registration.problem = HotkeyProblem::Reserved;
        } else {
            registration.problem = register_chord(action, registration);
        }
        // Stored even with a problem, so that refresh() can try the chord again and
        // effective_shortcuts() can leave it out.
        replace_registration(action, std::move(registration));
    }
}

// Makes the checks that need no registration first, then registers the new chord before saving and
// before releasing the old one, so a failed registration or write leaves the old chord in place.
// The maps are changed last, once the write has succeeded. A null hotkey takes the same path but
// registers nothing and ends by removing the action.
std::expected<void, ipc::IpcError> Hotkeys::assign(ShortcutAction action,
                                                   std::optional<Hotkey> hotkey) {
    using pimo_capture_core::shortcuts::AssignError;
    auto refusal = [](const AssignError& error) {
        if (auto* invalid = std::get_if<AssignError::Invalid>(&error.reason))
            return ipc::IpcError::invalid_hotkey(std::string(display(invalid->error)));
        return ipc::IpcError::shortcut_in_use(std::get<AssignError::InUse>(error.reason).holder);
    };
    // 1–2: the chords in force, then the saved map that gets written.
    Shortcuts in_force = settings_.in_force();
    if (auto checked = in_force.assign(action, hotkey); !checked)
        return std::unexpected(refusal(checked.error()));
    Shortcuts saved = settings_.saved();
    if (auto checked = saved.assign(action, hotkey); !checked)
        return std::unexpected(refusal(checked.error()));
    // 3: the desktop's own chords, then a key the service knows.
    std::optional<Chord> chord;
    if (hotkey) {
        if (reserved({*hotkey}).front())
            return std::unexpected(ipc::IpcError::hotkey_reserved());
        chord = chord_of(*hotkey);
        if (!chord)
            return std::unexpected(ipc::IpcError::internal("no shortcut for " + hotkey->key));
    }
    // 4: a change of chord ends a pause.
    resume();
    // 5: the current chord counts only while it works.
    std::optional<Registration> current;
    // A chord with a problem is not held by the service, so choosing it again has to register it
    // again instead of counting as unchanged.
    if (auto found = registrations_.find(action);
        found != registrations_.end() && !found->second.problem)
        current = found->second;
    const bool is_current =
        current && chord && current->key == chord->key && current->modifiers == chord->modifiers;
    // 6
    bool registered = false;
    if (chord && !is_current) {
        auto done = service_->register_chord(chord->modifiers, hotkey->key);
        if (!done)
            return std::unexpected(ipc::IpcError::hotkey_unavailable(done.error().message));
        registered = true;
    }
    // 7
    if (auto written = settings_.write(saved); !written) {
        // Undoes only what this call registered; when the chord was already the current one it has
        // to stay.
        if (registered)
            unregister(chord->id);
        return std::unexpected(ipc::IpcError::platform(written.error()));
    }
    // 8
    if (current && !is_current)
        unregister(current->id);
    // 9
    replace_registration(action,
                         chord ? std::optional(registration_of(*hotkey, *chord)) : std::nullopt);
    return {};
}

// While paused, a registration without a problem is not held by the service, although the maps
// look the same as before; paused_ tells the two states apart.
void Hotkeys::set_paused(bool paused) {
    if (!paused)
        return resume();
    if (paused_)
        return;
    for (const auto& [action, registration] : registrations_)
        if (!registration.problem)
            unregister(registration.id);
    paused_ = true;
}

void Hotkeys::resume() {
    if (!paused_)
        return;
    for (auto& [action, registration] : registrations_) {
        // The desktop holds this chord, so it stays unregistered. Others are tried anew, including
        // those that were unavailable before the pause, and may come out with a different problem
        // state.
        if (registration.problem == HotkeyProblem::Reserved)
            continue;
        registration.problem = register_chord(action, registration);
        set_problem(action, registration.problem);
    }
    paused_ = false;
}

bool Hotkeys::refresh() {
    std::vector<Hotkey> hotkeys;
    for (const auto& [action, registration] : registrations_)
        hotkeys.push_back(registration.hotkey);
    const auto used = reserved(hotkeys);
    bool changed = false;
    // The map is walked in the same order both times, so flag i belongs to registration i; nothing
    // may add or remove entries in between.
    std::size_t i = 0;
    for (auto& [action, registration] : registrations_) {
        const bool is_used = used[i++];
        std::optional<HotkeyProblem> next = registration.problem;
        if (paused_) {
            // Only the recorded problems follow the desktop; the service is not touched.
            next = is_used ? std::optional(HotkeyProblem::Reserved) : std::nullopt;
        } else if (is_used) {
            // Only a chord without a problem is held and can be released; one that was unavailable
            // merely changes its reason to reserved.
            if (!registration.problem)
                unregister(registration.id);
            next = HotkeyProblem::Reserved;
        } else if (registration.problem) {
            // Retried after either problem, so a chord can come back once the desktop or another
            // holder has let it go.
            next = register_chord(action, registration);
        }
        if (next != registration.problem) {
            registration.problem = next;
            set_problem(action, next);
            changed = true;
        }
    }
    return changed;
}

// An action with a problem keeps its entry but with no chord. The settings themselves are not
// changed, because the entries are edited as a copy.
Shortcuts Hotkeys::effective_shortcuts() const {
    Shortcuts chords = settings_.in_force();
    Shortcuts::Entries entries = chords.entries();
    for (const auto& [action, problem] : problems_)
        if (entries.contains(action))
            entries[action] = std::nullopt;
    return Shortcuts(std::move(entries));
}

// The result tells the caller whether the key belongs to an action here; with perform false it
// only asks and dispatches nothing. Paused hotkeys and chords with a problem answer false, as if
// unknown.
bool Hotkeys::on_hotkey(const Hotkey& hotkey, bool perform) {
    auto chord = chord_of(hotkey);
    if (!chord || paused_)
        return false;
    auto action = action_of(chord->id);
    if (!action || problem(*action))
        return false;
    if (perform)
        dispatch_(*action);
    return true;
}

void Hotkeys::on_pressed(gs::ShortcutId id) {
    if (auto action = action_of(id))
        dispatch_(*action);
}

std::expected<std::shared_ptr<Hotkeys>, std::string> install(
    pimo_framework::application::Application& app, SavedChords settings,
    std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system, Actions actions) {
    auto hotkeys = Hotkeys::connect(
        std::move(settings), std::move(system),
        [actions = std::move(actions)](ShortcutAction action) { dispatch(actions, action); });
    // Managed so that registry_of can find it for the commands; on failure nothing is managed and
    // the error is passed on.
    if (hotkeys)
        shell::managed::of(app).manage(*hotkeys);
    return hotkeys;
}

void listen_to_menu_keys(pimo_capture_core::ports::MenuKeys& keys,
                         const std::shared_ptr<Hotkeys>& registry) {
    // Weak: the port that keeps this handler is also the registry's desktop-chords port.
    keys.set_menu_key_handler(
        [weak = std::weak_ptr(registry)](
            const pimo_capture_core::ports::MenuKeys::MenuKeyPress& press, bool perform) {
            auto hotkeys = weak.lock();
            return hotkeys && hotkeys->on_hotkey({.command = press.command,
                                                  .control = press.control,
                                                  .option = press.option,
                                                  .shift = press.shift,
                                                  .key = press.key},
                                                 perform);
        });
}

namespace {

constexpr const char* kWatched = "pimo-hotkeys-pause-watch";

// Ends a pause when the Settings window that asked for it goes or loads a page again.
void watch_settings_window(pimo_framework::application::Application& app,
                           const std::shared_ptr<Hotkeys>& registry,
                           const std::shared_ptr<tray::MenuRefresh>& tray_menu) {
    namespace window = pimo_framework::window;
    auto* settings = app.window("settings");
    // The mark is stored on the native window, so one window gets one handler however often
    // hotkeys are paused, and a newly created window gets its own.
    if (!settings || g_object_get_data(G_OBJECT(settings->native_handle()), kWatched))
        return;
    g_object_set_data(G_OBJECT(settings->native_handle()), kWatched, GINT_TO_POINTER(1));
    settings->on_event(
        [weak = std::weak_ptr(registry), tray_menu](window::Window&, const window::Event& event) {
            const auto* load = std::get_if<window::event::PageLoad>(&event);
            // Once its window is destroyed or a new load starts, the page that asked can no longer
            // end the pause, which would leave the hotkeys dead.
            const bool ends_pause = std::holds_alternative<window::event::Destroyed>(event) ||
                                    (load && load->phase == window::LoadPhase::Started);
            auto hotkeys = weak.lock();
            if (!ends_pause || !hotkeys || !hotkeys->is_paused())
                return;
            log::info(kTarget, "the Settings window left while hotkeys were paused; resuming them");
            hotkeys->set_paused(false);
            tray_menu->schedule_rebuild();
        });
}

std::shared_ptr<Hotkeys> registry_of(const pimo_framework::application::Application& app) {
    return shell::managed::of(app).find<Hotkeys>();
}

}  // namespace

void set_paused(pimo_framework::application::Application& app,
                const std::shared_ptr<tray::MenuRefresh>& tray_menu, bool paused) {
    auto hotkeys = registry_of(app);
    if (!hotkeys)
        return;
    hotkeys->set_paused(paused);
    if (paused)
        watch_settings_window(app, hotkeys, tray_menu);
    tray_menu->schedule_rebuild();
}

void serve(ipc::Catalogue& catalogue) {
    using pimo_framework::application::Application;
    namespace cmd = commands::settings;
    catalogue.serve(cmd::set_shortcut,
                    [](Application& app, ShortcutAction action,
                       std::optional<Hotkey> hotkey) -> std::expected<void, ipc::IpcError> {
                        auto hotkeys = registry_of(app);
                        if (!hotkeys)
                            return std::unexpected(ipc::IpcError::internal("no hotkey registry"));
                        auto assigned = hotkeys->assign(action, std::move(hotkey));
                        // Rebuilt even after a refusal, because assign may already have ended a
                        // pause and changed problems before it failed.
                        tray::refresh_of(app)->schedule_rebuild();
                        return assigned;
                    });
    catalogue.serve(cmd::set_hotkeys_paused,
                    [](Application& app, bool paused) -> std::expected<void, ipc::IpcError> {
                        set_paused(app, tray::refresh_of(app), paused);
                        return {};
                    });
}

}  // namespace pimo_capture_lib::shortcuts::registry
