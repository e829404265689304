// What a global hotkey does and how it reads: the default chords, the reason a chord does nothing,
// the two texts a chord is shown as (the tray's accelerator, the launcher's symbol label), and
// running an action.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/src/capture/session.hpp"
#include "core/src/hotkey.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/shortcuts.hpp"

namespace pimo_capture_lib::shortcuts {

using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::shortcuts::ShortcutAction;

/// Why a saved hotkey does nothing.
enum class HotkeyProblem : std::uint8_t {
    /// The desktop itself uses the keys; the chord was not registered.
    Reserved,
    /// The system refused to register the chord, for example because another application holds
    /// it.
    Unavailable,
};

// JSON form: "reserved" or "unavailable"; written only.
void json_form(pimo_capture_core::json::Enum<HotkeyProblem>& form);

// The variant name used in log lines ("CaptureRegion").
std::string_view variant_name(ShortcutAction action);

// Super + Shift + 1 for `CaptureRegion`, Super + Shift + 2 for `ToggleRecording`, none otherwise.
std::optional<Hotkey> default_hotkey(ShortcutAction action);

// The tray's accelerator text: "Ctrl", "Alt", "Shift", "Cmd" as held, then the key as saved, all
// joined by "+" ("Shift+Cmd+Digit1"). Cmd is the Super key.
std::string accelerator(const Hotkey& hotkey);

// The launcher's label, in the names the desktop gives the keys: "Ctrl", "Alt", "Shift",
// "Super" as held, then the key without "Key" or "Digit", joined by "+" ("Shift+Super+1").
std::string symbol_label(const Hotkey& hotkey);

// What each action runs; the owners of captures, windows and recordings fill these in at set-up.
struct Actions {
    std::function<void(pimo_capture_core::capture::CaptureMode)> begin_capture{};
    std::function<void()> present_main{};
    std::function<void()> toggle_recording{};
    std::function<void()> toggle_camera{};
};

// Runs `action` through `actions`; an action whose owner is not set is only logged.
void dispatch(const Actions& actions, ShortcutAction action);

}  // namespace pimo_capture_lib::shortcuts
