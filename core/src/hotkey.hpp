// One global key combination and the rule for which combinations the application accepts: function
// keys alone or with modifiers, letters and digits only with Command, Control or Option.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::hotkey {

// Why a hotkey is not acceptable.
enum class HotkeyError : std::uint8_t { UnsupportedKey, MissingModifier };

// "only letters, digits and function keys can be used", "letters and digits need Command,
// Control or Option".
std::string_view display(HotkeyError error);

struct Hotkey {
    /// ⌘ on macOS, the Windows key on Windows.
    bool command = false;
    bool control = false;
    /// ⌥ on macOS, Alt on Windows.
    bool option = false;
    bool shift = false;
    /// `KeyA`…`KeyZ`, `Digit0`…`Digit9` or `F1`…`F20`.
    std::string key;

    // Any text may stand in `key`; this decides whether the combination can be used.
    std::expected<void, HotkeyError> validate() const;

    bool operator==(const Hotkey&) const = default;
};

// JSON form: {"command", "control", "option", "shift", "key"}, every key required on reading.
void json_form(json::Record<Hotkey>& form);

inline std::ostream& operator<<(std::ostream& out, HotkeyError error) {
    return out << display(error);
}

}  // namespace pimo_capture_core::hotkey

template <>
struct fmt::formatter<pimo_capture_core::hotkey::HotkeyError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(pimo_capture_core::hotkey::HotkeyError error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(display(error), ctx);
    }
};
