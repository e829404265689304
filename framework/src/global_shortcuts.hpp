// System-wide key chords on X11: a chord (modifiers and a key name such as "KeyA", "Digit1" or
// "F5") is grabbed on the root window through a connection of its own, watched on a GLib main
// context; each press of a grabbed chord, but no release and no auto-repeat, reaches the handler
// with the chord's id on the thread that runs that context.
#pragma once

#include <glib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_framework::global_shortcuts {

// Modifier flags of a chord. Command is Super here, Option is Alt.
using Modifiers = std::uint16_t;
inline constexpr Modifiers kShift = 1 << 0;
inline constexpr Modifiers kControl = 1 << 1;
inline constexpr Modifiers kAlt = 1 << 2;
inline constexpr Modifiers kSuper = 1 << 3;
inline constexpr Modifiers kAllModifiers = kShift | kControl | kAlt | kSuper;

// The modifier flags in the upper 16 bits, the key code in the lower 16.
using ShortcutId = std::uint32_t;

// The fixed key code of a key name ("KeyA"–"KeyZ", "Digit0"–"Digit9", "F1"–"F20"): the key's
// USB HID usage, the same on every machine and keyboard layout; nullopt for any other text.
std::optional<std::uint8_t> key_code(std::string_view key_name);

// The id of a chord: what `register_chord` answers and the handler later receives.
constexpr ShortcutId shortcut_id(Modifiers modifiers, std::uint8_t key_code) {
    return static_cast<ShortcutId>(modifiers) << 16 | key_code;
}

struct Failure {
    enum class Kind {
        InvalidChord,   // not a key name, or modifier bits outside the four
        Unavailable,    // no key of the current keymap produces it, or another client holds it
        NotRegistered,  // unregistering a chord that is not registered
        Disconnected,   // the X connection is broken
    };
    Kind kind;
    std::string message;
};

class GlobalShortcuts {
  public:
    using Handler = std::function<void(ShortcutId)>;

    // Connects to `display_name` (nullptr: $DISPLAY) and watches the connection on `context`
    // (nullptr: the default main context). Every call below runs on that context's thread. The
    // handler may register and unregister chords, but must not destroy this object.
    static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> connect(
        Handler on_pressed, const char* display_name = nullptr, GMainContext* context = nullptr);

    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Grabs the chord, also with NumLock and CapsLock on. Registering a chord again is a no-op.
    // When the keymap changes, chords are grabbed again on their new keys; one whose key is gone
    // is dropped with a warning in the log.
    std::expected<ShortcutId, Failure> register_chord(Modifiers modifiers,
                                                      std::string_view key_name);
    std::expected<void, Failure> unregister(ShortcutId id);
    void unregister_all();
    bool is_registered(ShortcutId id) const;

    struct State;  // defined in the source

  private:
    explicit GlobalShortcuts(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;  // owned by the thread of the watched main context
};

}  // namespace pimo_framework::global_shortcuts
