// The desktop's own keyboard shortcuts, where it publishes them (GNOME's keybinding schemas in
// GSettings), so that a hotkey the desktop already takes is refused; and starting the desktop's
// keyboard settings program, where the user turns them off.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace pimo_capture_native::system_shortcuts {

// Modifier bits of a hotkey: command (Super) 1, control 2, option (Alt) 4, shift 8.
enum : std::uint8_t { kCommand = 1, kControl = 2, kOption = 4, kShift = 8 };
inline constexpr std::uint8_t kModifierBits = kCommand | kControl | kOption | kShift;

// The schemas read, those not installed skipped.
inline constexpr const char* kSchemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};

// A chord by physical key ("KeyA", "Digit1", "F5") and its exact set of modifier bits.
struct Chord {
    std::string key;
    std::uint8_t modifiers = 0;
    bool operator==(const Chord&) const = default;
};

// The chord of a GTK accelerator ("<Super><Shift>1"); none for an empty or unknown one, or one
// whose key has no hotkey name.
std::optional<Chord> chordOfAccelerator(std::string_view accelerator);

// Every chord bound in the installed schemas of `source` (none when `source` is null).
std::vector<Chord> boundChords(GSettingsSchemaSource* source);

// One answer per shortcut: whether `bound` holds exactly its key and modifiers (bits beyond the
// four ignored).
std::vector<bool> inUse(const std::vector<Chord>& shortcuts, const std::vector<Chord>& bound);

enum class Opened { Opened, NotSupported, Failed };

// The keyboard settings program of the desktops named in `currentDesktop` (XDG_CURRENT_DESKTOP,
// a colon-separated list), found in `path` (PATH) and started with its arguments, never through
// a shell.
Opened openKeyboardSettings(std::string_view currentDesktop, std::string_view path);

}  // namespace pimo_capture_native::system_shortcuts
