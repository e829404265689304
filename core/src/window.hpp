// The on-screen windows of other applications, as the window catalog lists them for window
// selection: always ordered front to back.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include "core/src/geometry.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::window {

/// Opaque window identifier. Adapters map it to `CGWindowID`, `HWND`, ...
struct WindowId {
    std::uint32_t value = 0;
    bool operator==(const WindowId&) const = default;
    auto operator<=>(const WindowId&) const = default;
};

struct WindowInfo {
    WindowId id;
    /// Bounds in global logical points.
    geometry::Rect bounds;
    std::string app_name;
    std::string title;
    bool operator==(const WindowInfo&) const = default;
};

void json_form(json::Newtype<WindowId>& form);
void json_form(json::Record<WindowInfo>& form);

}  // namespace pimo_capture_core::window

template <>
struct std::hash<pimo_capture_core::window::WindowId> {
    std::size_t operator()(pimo_capture_core::window::WindowId id) const noexcept {
        return std::hash<std::uint32_t>{}(id.value);
    }
};
