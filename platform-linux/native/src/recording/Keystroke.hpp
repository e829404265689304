// What a key press or a mouse action shows during a recording: the modifiers held (Control ⌃,
// Alt ⌥, Shift ⇧, Super ⌘), the key's label or the click's or drag's text, and whether the
// recording's keystroke mode reports it at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform-linux/native/src/recording/KeystrokeMode.hpp"

namespace pimo_capture_native {

// In the order modifiers are stored and shown.
enum class KeyModifier : std::uint8_t { control, option, shift, command };

struct KeyModifiers {
    bool control = false;
    bool option = false;
    bool shift = false;
    bool command = false;
    bool operator==(const KeyModifiers&) const = default;
};

enum class MouseButton : std::uint8_t { left, right, middle };

// X buttons 1, 3 and 2; the wheel (4–7) and buttons 8 and up give none.
std::optional<MouseButton> mouseButtonOfX(unsigned int button);

struct Keystroke {
    struct Key {
        std::string label;
        // The X keycode of the key.
        std::int64_t code = 0;
        bool operator==(const Key&) const = default;
    };
    struct Click {
        MouseButton button = MouseButton::left;
        std::int64_t count = 1;
        bool operator==(const Click&) const = default;
    };
    struct Drag {
        MouseButton button = MouseButton::left;
        bool operator==(const Drag&) const = default;
    };
    using Input = std::variant<Key, Click, Drag>;

    std::vector<KeyModifier> modifiers;
    Input input;

    Keystroke(KeyModifiers held, Input what);
    bool isMouse() const { return !std::holds_alternative<Key>(input); }
    // The texts to show: the modifiers' symbols, then the key's label or the action's text.
    std::vector<std::string> keys() const;
    bool operator==(const Keystroke&) const = default;
};

// The fixed label of a special key by its keysym (Return ↩, Tab ⇥, arrows, F1–F20, space …).
std::optional<std::string> specialKeyLabel(std::uint32_t keysym);

// A key press: `keysym` is the key's symbol without modifiers, `label` the text it types so. None
// when the mode does not report it or it has nothing to show.
std::optional<Keystroke> keystroke(std::int64_t keyCode, std::uint32_t keysym, KeyModifiers held,
                                   const std::string& label, KeystrokeMode mode);

// A click or a drag; none when the mode does not report it.
std::optional<Keystroke> mouseAction(const Keystroke::Input& input, KeyModifiers held,
                                     KeystrokeMode mode);

// X reports no click count: presses of one button within the desktop's double-click time and
// distance of the previous one count up.
class ClickCounter {
  public:
    ClickCounter(std::int64_t doubleClickMs, double distance)
        : doubleClickMs_(doubleClickMs), distance_(distance) {}
    // The count of this press, at least 1. `timeMs` is the server's time of the press.
    std::int64_t press(MouseButton button, std::int64_t timeMs, double x, double y);

  private:
    std::int64_t doubleClickMs_;
    double distance_;
    std::optional<MouseButton> button_;
    std::int64_t timeMs_ = 0;
    double x_ = 0;
    double y_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace pimo_capture_native
