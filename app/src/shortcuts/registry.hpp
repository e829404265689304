// The hotkey registry: the chords registered with the desktop's global-shortcut service now, the
// reason each action's chord does nothing, changing a chord, and pausing every chord while the
// Settings window records a new one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/src/ipc/error.hpp"
#include "app/src/shortcuts/shortcuts.hpp"
#include "core/src/ports/desktop.hpp"
#include "core/src/ports/direct.hpp"
#include "framework/src/global_shortcuts.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_lib::ipc {
class Catalogue;
}
namespace pimo_capture_lib::tray {
class MenuRefresh;
}

namespace pimo_capture_lib::shortcuts::registry {

namespace global_shortcuts = pimo_framework::global_shortcuts;
using pimo_capture_core::shortcuts::Shortcuts;

struct Registration {
    Hotkey hotkey;  // as saved, its key text kept
    global_shortcuts::Modifiers modifiers = 0;
    std::uint8_t key = 0;
    global_shortcuts::ShortcutId id = 0;
    // None: registered with the service.
    std::optional<HotkeyProblem> problem;
};

// The settings store as the registry uses it.
struct SavedChords {
    // The saved chords completed by the defaults.
    std::function<Shortcuts()> in_force;
    // The saved chords alone.
    std::function<Shortcuts()> saved;
    // Writes the saved chords; the error's text on failure.
    std::function<std::expected<void, std::string>(const Shortcuts&)> write;
};

// The service's terms of a chord; none when its key text names no key.
struct Chord {
    global_shortcuts::Modifiers modifiers = 0;
    std::uint8_t key = 0;
    global_shortcuts::ShortcutId id = 0;
};
std::optional<Chord> chord_of(const Hotkey& hotkey);

// Main thread only, so it holds no lock: the service's presses, the menus' keys, the pages'
// synchronous commands, the tray and set-up all reach it there.
class Hotkeys {
  public:
    // Connects to the service on the default main context (`display`: nullptr for $DISPLAY).
    // `system` answers which chords the desktop uses itself; null: none. A press of a chord
    // runs `dispatch` with its action.
    static std::expected<std::shared_ptr<Hotkeys>, std::string> connect(
        SavedChords settings, std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system,
        std::function<void(ShortcutAction)> dispatch, const char* display = nullptr);

    // Set-up: registers the chords in force, in action order.
    void register_saved();
    // The body of `set_shortcut`: gives `action` the chord, or clears it. A failure leaves the
    // saved chords and the registrations as they were, except that a pause has ended.
    std::expected<void, ipc::IpcError> assign(ShortcutAction action, std::optional<Hotkey> hotkey);
    // The body of `set_hotkeys_paused`.
    void set_paused(bool paused);
    bool is_paused() const { return paused_; }
    // Follows the desktop's own chords again; true when some problem changed.
    bool refresh();
    // The chords in force less those with a problem: the ones that work.
    Shortcuts effective_shortcuts() const;
    std::optional<HotkeyProblem> problem(ShortcutAction action) const;
    std::map<ShortcutAction, Registration> registrations() const;

    // A key typed while a menu holds the keyboard: true when it is a working chord; with
    // `perform`, its action runs too.
    bool on_hotkey(const Hotkey& hotkey, bool perform);
    // The service reported a press of `id`.
    void on_pressed(global_shortcuts::ShortcutId id);

    Hotkeys(SavedChords settings, std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system,
            std::function<void(ShortcutAction)> dispatch);
    ~Hotkeys();

  private:
    using Registrations = std::map<ShortcutAction, Registration>;

    std::vector<bool> reserved(const std::vector<Hotkey>& hotkeys);
    std::optional<HotkeyProblem> register_chord(ShortcutAction action, const Registration& chord);
    void unregister(global_shortcuts::ShortcutId id);
    void set_problem(ShortcutAction action, std::optional<HotkeyProblem> problem);
    void replace_registration(ShortcutAction action, std::optional<Registration> next);
    void resume();
    std::optional<ShortcutAction> action_of(global_shortcuts::ShortcutId id) const;

    const SavedChords settings_;
    const std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system_;
    const std::function<void(ShortcutAction)> dispatch_;
    std::unique_ptr<global_shortcuts::GlobalShortcuts> service_;

    Registrations registrations_;
    bool paused_ = false;
    std::map<global_shortcuts::ShortcutId, ShortcutAction> ids_;
    std::map<ShortcutAction, HotkeyProblem> problems_;
};

// Set-up: connects the registry, with `actions` run by its chords, and manages it for `app`.
std::expected<std::shared_ptr<Hotkeys>, std::string> install(
    pimo_framework::application::Application& app, SavedChords settings,
    std::shared_ptr<pimo_capture_core::ports::SystemShortcuts> system, Actions actions);

// Set-up: keys typed while a menu of ours holds the keyboard reach `registry` through `keys`;
// none is a working chord without one.
void listen_to_menu_keys(pimo_capture_core::ports::MenuKeys& keys,
                         const std::shared_ptr<Hotkeys>& registry);

// The body of `set_hotkeys_paused`. A pause lasts only as long as the Settings window's page:
// when that window goes or loads a page again while paused, the hotkeys come back, so a window
// closed, reloaded or crashed while recording a chord never leaves them dead. The tray's menu,
// which shows the chords, is rebuilt at each change.
void set_paused(pimo_framework::application::Application& app,
                const std::shared_ptr<tray::MenuRefresh>& tray_menu, bool paused);

// Serves `set_shortcut` and `set_hotkeys_paused`.
void serve(ipc::Catalogue& catalogue);

}  // namespace pimo_capture_lib::shortcuts::registry
