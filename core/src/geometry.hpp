// The plane geometry of the desktop and its displays. All coordinates are global logical points:
// origin at the main display's top-left corner, x to the right, y downward.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::geometry {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

/// Opaque display identifier. Adapters map it to `CGDirectDisplayID`, `HMONITOR`, ...
struct DisplayId {
    std::uint32_t value = 0;
    bool operator==(const DisplayId&) const = default;
    auto operator<=>(const DisplayId&) const = default;
};

struct Display {
    DisplayId id;
    /// Bounds in global logical points.
    Rect bounds;
    /// Physical pixels per logical point (2.0 on Retina).
    double scale = 1.0;
    bool operator==(const Display&) const = default;
};

// JSON forms: a display id is a bare number; `Point` is read only and has no typed description.
void json_form(json::Record<Point>& form);
void json_form(json::Record<Rect>& form);
void json_form(json::Newtype<DisplayId>& form);
void json_form(json::Record<Display>& form);

}  // namespace pimo_capture_core::geometry

template <>
struct std::hash<pimo_capture_core::geometry::DisplayId> {
    std::size_t operator()(pimo_capture_core::geometry::DisplayId id) const noexcept {
        return std::hash<std::uint32_t>{}(id.value);
    }
};
