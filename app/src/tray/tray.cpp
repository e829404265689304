/*
 * Builds the tray's menu from the application's state, shows it in an indicator and turns clicks
 * on its entries into calls on `Wiring`. `install` makes the state, the indicator and the event
 * route, then attaches the tray to `MenuRefresh`. A refresh scheduled from elsewhere crosses to
 * the main thread and ends in `update_in_place` or `set_menu`, which read the wiring afresh. Both
 * keep the stored model equal to the menu on show, since the next in-place edit is worked out
 * against it. A click travels as an entry id through the application's menu events to
 * `on_menu_event`, then as a parsed `Action` to `on_action`.
 */
#include "app/src/tray/tray.hpp"

#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/tray/icon.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::tray {

namespace log = pimo_capture_core::log;
namespace menu = pimo_framework::menu_model;
using pimo_framework::application::Application;
using pimo_framework::menu_widget::MenuWidget;

// The private parts of `TrayState` and `MenuRefresh`, for this file only.
struct Access {
    static Application& app(TrayState& state) { return state.app_; }
    static shell::tasks::TaskRuntime& tasks(TrayState& state) { return *state.tasks_; }
    // Hands out the mutex itself, since `model` and `tray` below take no lock. Callers lock it
    // first, except `install`, which fills both in before anything else can reach the state.
    static std::mutex& mutex(TrayState& state) { return state.mutex_; }
    static menu::Menu& model(TrayState& state) { return state.model_; }
    static std::unique_ptr<pimo_framework::tray::Tray>& tray(TrayState& state) {
        return state.tray_;
    }
    // Takes the refresh's own mutex, because a feature on another thread may be asking for the
    // tray at the same time.
    static void attach(MenuRefresh& refresh, const std::shared_ptr<TrayState>& tray) {
        std::lock_guard lock(refresh.mutex_);
        refresh.tray_ = tray;
    }
};

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::tray";

// The click handler holds only the application and passes on the entry's id, so every rebuilt menu
// feeds the one event handler `install` registered. The application must outlive the widget.
std::expected<MenuWidget, std::string> build_menu(Application& app, const menu::Menu& model) {
    return MenuWidget::build(
        model, [&app](std::string_view id) { app.raise_menu_event(std::string(id)); });
}

// `what` only names the missing target in the log; an unset action is a quiet no-op for the user.
void run_or_log(const std::function<void()>& action, std::string_view what) {
    if (action)
        action();
    else
        log::debug(kTarget, "nothing opens {} yet", what);
}

// Redraws the icon when the theme changes: the panel's text colour may have changed with it.
void follow_theme(const std::shared_ptr<TrayState>& tray) {
    using Held = std::weak_ptr<TrayState>;
    // The plus sign turns the lambda into a plain function pointer, as GObject's C callback needs.
    // It can therefore capture nothing, and the tray arrives through `data` as a weak pointer that
    // may have expired.
    auto redraw = +[](GObject*, GParamSpec*, gpointer data) {
        auto state = static_cast<Held*>(data)->lock();
        if (!state)
            return;
        std::lock_guard lock(Access::mutex(*state));
        // The inner `tray` is the indicator, not the outer state. The colour is read again here,
        // so the pixels match the theme now in force.
        if (auto& tray = Access::tray(*state)) {
            auto pixels = icon::draw(icon::theme_foreground());
            if (auto done = tray->set_icon({icon::kSide, icon::kSide, pixels}); !done)
                log::warn(kTarget, "could not redraw the tray icon: {}", done.error());
        }
    };
    GtkSettings* settings = gtk_settings_get_default();
    // Each signal gets its own heap-held weak pointer, which GLib deletes through the destroy
    // callback when that connection goes. One shared between the two would be deleted twice.
    for (const char* signal :
         {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
        g_signal_connect_data(
            settings, signal, G_CALLBACK(redraw), new Held(tray),
            +[](gpointer data, GClosure*) { delete static_cast<Held*>(data); }, GConnectFlags{});
}

// Compares whole paths as written, so a trailing slash or a symbolic link to the same folder
// counts as a different entry.
bool has_search_path(const std::filesystem::path& folder) {
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &paths, &count);
    bool found = false;
    for (gint i = 0; i < count && !found; ++i)
        found = folder == paths[i];
    // GTK hands over a copy of the list, which is freed here with its strings; `found` must be
    // settled before this.
    g_strfreev(paths);
    return found;
}

}  // namespace

// Each source is tested before the call, because calling an empty `std::function` throws. With
// nothing wired the result is an idle recording, the screenshot tool, no open capture and no
// update.
model::Inputs inputs(const Wiring& wiring) {
    model::Inputs read;
    if (wiring.shortcuts)
        read.shortcuts = wiring.shortcuts();
    if (wiring.recording_phase)
        read.phase = wiring.recording_phase();
    if (wiring.capture_tool)
        read.tool = wiring.capture_tool();
    if (wiring.capture_active)
        read.capturing = wiring.capture_active();
    if (wiring.update_ready)
        read.update_ready = wiring.update_ready();
    return read;
}

void MenuRefresh::schedule_update() {
    schedule(&update_in_place);
}

void MenuRefresh::schedule_rebuild() {
    schedule(&set_menu);
}

// The tray is looked up when the refresh runs: one scheduled before `install` may run after it.
void MenuRefresh::schedule(void (*refresh)(TrayState&)) {
    // The closure holds the refresh weakly, so a queued update doesn't prolong its life.
    // `weak_from_this` works only on an object owned by a `shared_ptr`; otherwise the lock yields
    // null and nothing is refreshed.
    auto scheduled = app_.run_on_main_thread([weak = weak_from_this(), refresh] {
        auto self = weak.lock();
        // This shared pointer keeps the tray alive until the refresh returns, even if its owner
        // lets go meanwhile.
        if (auto tray = self ? self->tray() : nullptr)
            refresh(*tray);
    });
    if (!scheduled)
        log::error(kTarget, "failed to schedule a tray menu update: {}", scheduled.error());
}

std::shared_ptr<TrayState> MenuRefresh::tray() const {
    std::lock_guard lock(mutex_);
    return tray_.lock();
}

// The fallback object is new on each call and has no tray attached, so scheduling on it is
// harmless and callers need no null check.
std::shared_ptr<MenuRefresh> refresh_of(Application& app) {
    if (auto made = shell::managed::of(app).find<MenuRefresh>())
        return made;
    return std::make_shared<MenuRefresh>(app);
}

std::expected<std::shared_ptr<TrayState>, std::string> install(
    Application& app, MenuRefresh& refresh, std::shared_ptr<shell::tasks::TaskRuntime> tasks,
    Wiring wiring) {
    // The wiring moves into the state first and is read back from there, so the first menu comes
    // from the same sources as later ones.
    auto state = std::make_shared<TrayState>(app, std::move(tasks), std::move(wiring));
    auto model = model::build(inputs(state->wiring()));
    auto built = build_menu(app, model);
    if (!built)
        return std::unexpected(built.error());
    auto folders = pimo_framework::paths::app_folders();
    if (!folders)
        return std::unexpected(folders.error());
    // The indicator's XEmbed fallback looks for its icon folder in the theme's search path and
    // reads past the end of that list when the folder is missing: put it there first.
    if (!has_search_path(folders->runtime))
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folders->runtime.c_str());
    auto pixels = icon::draw(icon::theme_foreground());
    // The built widget moves into the indicator here. Every failure up to this point returns
    // before any handler is registered or the refresh attached.
    auto tray = pimo_framework::tray::Tray::create(
        {.id = "main", .title = "Pimo Capture", .icon_folder = folders->runtime},
        {icon::kSide, icon::kSide, pixels}, std::move(*built));
    if (!tray)
        return std::unexpected(tray.error());
    // The model is stored only now because `build_menu` needed it above. Both members are in place
    // before the steps below let events and refreshes in.
    Access::model(*state) = std::move(model);
    Access::tray(*state) = std::move(*tray);
    // Weak: the application keeps its handlers after the tray is gone.
    app.on_menu_event([weak = std::weak_ptr(state)](Application&, const std::string& id) {
        if (auto tray = weak.lock())
            on_menu_event(*tray, id);
    });
    follow_theme(state);
    // Comes after the indicator is stored: `update_in_place` and `set_menu` use it without a null
    // check, and attaching is what lets a refresh reach them.
    Access::attach(refresh, state);
    return state;
}

// Edits the live menu when old and new have the same shape, and falls back to `set_menu` when the
// shapes differ or an edit fails.
void update_in_place(TrayState& state) {
    // The wiring's callbacks run before the mutex is taken, so one that looks at the live menu
    // can't deadlock.
    auto next = model::build(inputs(state.wiring()));
    {
        std::unique_lock lock(Access::mutex(state));
        auto& shown = Access::model(state);
        if (model::shape(shown) == model::shape(next)) {
            auto edits = model::changes(shown, next);
            auto& widget = Access::tray(state)->menu();
            // Starts out as success, so an empty list of edits still stores the new model and
            // returns.
            std::expected<void, std::string> edited;
            for (const auto& edit : edits) {
                // An entry the widget doesn't know by id is passed over rather than counted as a
                // failure, which would force a rebuild.
                if (!widget.contains(edit.id))
                    continue;
                edited = widget.set_label(edit.id, edit.label);
                if (edited)
                    edited = widget.set_enabled(edit.id, edit.enabled);
                // A plain entry has no check mark to set. For the others, `Checked` maps to true
                // and anything else to false.
                if (edited && edit.check != menu::Check::Plain)
                    edited = widget.set_checked(edit.id, edit.check == menu::Check::Checked);
                if (!edited)
                    break;
            }
            if (edited) {
                // Stored only after all edits went through. After a failure halfway, some entries
                // are already changed while the model still holds the old values, and the rebuild
                // below replaces both.
                shown = std::move(next);
                return;
            }
            log::warn(kTarget, "could not edit the tray menu ({}); rebuilding it", edited.error());
        }
    }
    // Reached with the mutex released by the end of the block above. `set_menu` locks it again,
    // and a `std::mutex` can't be locked twice by one thread.
    set_menu(state);
}

// Reads the inputs anew instead of taking a model from the caller. If the build fails, the old
// menu and its model both stay.
void set_menu(TrayState& state) {
    auto model = model::build(inputs(state.wiring()));
    auto built = build_menu(Access::app(state), model);
    if (!built) {
        log::error(kTarget, "failed to build the tray menu: {}", built.error());
        return;
    }
    // Covers the two assignments together, so that nobody holding the mutex sees a new menu beside
    // an old model.
    std::lock_guard lock(Access::mutex(state));
    // The framework's indicator takes any menu that built.
    Access::tray(state)->set_menu(std::move(*built));
    Access::model(state) = std::move(model);
}

// Ids that parse go to `on_action`; of the rest, `app-settings` is passed over in silence and
// others are logged.
void on_menu_event(TrayState& state, const std::string& id) {
    if (auto action = action::Action::parse(id))
        return on_action(state, *action);
    if (id != "app-settings")
        log::warn(kTarget, "unknown tray menu item {}", id);
}

void on_action(TrayState& state, const action::Action& action) {
    auto& app = Access::app(state);
    const Wiring& wiring = state.wiring();
    using Kind = action::Action::Kind;
    switch (action.kind) {
        case Kind::OpenMain:
            return run_or_log(wiring.present_main, "the launcher");
        case Kind::Launch: {
            if (!wiring.launch)
                return log::debug(kTarget, "nothing launches captures yet");
            // A refusal is logged at debug level only, with no toast, unlike a failed change of
            // tool below.
            if (auto launched = wiring.launch(action.tool, action.source); !launched)
                log::debug(kTarget, "tray launch refused: {}", launched.error());
            return;
        }
        case Kind::SelectMode:
            // Runs after this function has returned, so the callback and the tool are captured by
            // copy. An unset callback becomes an error and takes the same path as a failed one: a
            // log entry and a toast.
            Access::tasks(state).spawn_blocking(
                "select capture mode", [&app, select = wiring.select_tool, tool = action.tool] {
                    auto chosen = select
                                      ? select(tool)
                                      : std::unexpected(ipc::IpcError::internal("no capture tool"));
                    if (chosen)
                        return;
                    log::error(kTarget, "could not change capture mode: {}", chosen.error());
                    shell::platform::show_toast(app, "Couldn't change capture mode", std::nullopt,
                                                false);
                });
            return;
        case Kind::RecordingControl:
            return run_or_log(wiring.toggle_recording, "the recording");
        case Kind::OpenFolder: {
            if (!wiring.open_save_folder)
                return log::debug(kTarget, "nothing opens the save folder yet");
            if (auto opened = wiring.open_save_folder(); !opened)
                log::error(kTarget, "could not open the save folder: {}", opened.error());
            return;
        }
        case Kind::OpenSettings:
            return run_or_log(wiring.open_settings, "Settings");
        case Kind::QuitApp:
            // Needs no wiring: quitting goes straight to the shutdown code.
            return shell::shutdown::request_quit(app, shell::shutdown::QuitReason::Quit);
        case Kind::OpenRecent:
            return run_or_log(wiring.open_recent, "Recent");
        case Kind::OpenSharedLinks:
            return run_or_log(wiring.open_shared_links, "the shared links");
        case Kind::RestartToUpdate:
            return run_or_log(wiring.restart_to_update, "the update");
    }
}

// The pointer is borrowed from the indicator and is null before one exists. `set_menu` swaps in
// another menu, so ask again rather than keep it.
GtkMenu* live_menu(TrayState& state) {
    std::lock_guard lock(Access::mutex(state));
    auto& tray = Access::tray(state);
    return tray ? tray->menu().gtk_menu() : nullptr;
}

}  // namespace pimo_capture_lib::tray
