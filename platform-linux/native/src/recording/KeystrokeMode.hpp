// Which keystrokes a recording shows: none, shortcut-like presses and notable mouse actions, or
// every labelled press, click and drag. Stored by the core as its raw number.
#pragma once

#include <cstdint>
#include <optional>

namespace pimo_capture_native {

enum class KeystrokeMode : std::uint32_t { off = 0, shortcuts = 1, all = 2 };

inline std::optional<KeystrokeMode> keystrokeModeFromRaw(std::uint32_t raw) {
    if (raw > 2)
        return std::nullopt;
    return static_cast<KeystrokeMode>(raw);
}

}  // namespace pimo_capture_native
