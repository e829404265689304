// The displays of the X screen: its RandR monitors with stable ids, the one scale of the desktop,
// the display under the pointer, and the screen helpers the native panels place themselves with.
// Bounds leave here in global logical points: root-window coordinates divided by the scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

// A rectangle of root-window pixels (x, y may be negative only in theory).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px - x < width && py - y < height;
    }
    PixelRect intersection(const PixelRect& other) const;
    bool empty() const { return width <= 0 || height <= 0; }
};

// A rectangle in global logical points.
struct PointRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PointRect&) const = default;
};

// A rectangle with a negative size counts as the same area with its origin moved.
inline PointRect standardized(PointRect rect) {
    if (rect.width < 0) {
        rect.x += rect.width;
        rect.width = -rect.width;
    }
    if (rect.height < 0) {
        rect.y += rect.height;
        rect.height = -rect.height;
    }
    return rect;
}

// One active RandR monitor.
struct Monitor {
    // Stable and non-zero: the XID of the monitor's first output, or for a monitor without
    // outputs its name atom with bit 31 set (XIDs never use it, so the two kinds never meet).
    std::uint32_t id = 0;
    PixelRect bounds;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
};

inline constexpr std::uint32_t kNamedMonitorBit = 0x80000000u;

// The active monitors, the primary one first and the others in the server's order; absent when
// the server has no RandR 1.5 or the call fails.
std::optional<std::vector<Monitor>> activeMonitors(x11::Connection& connection);

// Physical pixels per logical point, one for the whole desktop as GTK uses it: GDK_SCALE when set,
// else the XSETTINGS value "Gdk/WindowScalingFactor", else 1.
int desktopScale(x11::Connection& connection);

// The integer setting `name` of an XSETTINGS property's bytes; absent when it is not there or the
// bytes do not read.
std::optional<std::int32_t> xsettingsInteger(std::string_view property, std::string_view name);

PointRect toPoints(const PixelRect& pixels, int scale);

// The active monitor of `monitors` holding the pointer; absent when none does or the pointer is on
// another screen.
std::optional<Monitor> monitorAtPointer(x11::Connection& connection,
                                        const std::vector<Monitor>& monitors);

// ---- Screen helpers for the native panels (any thread: they read the server, not GTK) ----

// The monitor with this id, if active.
std::optional<Monitor> displayShowing(std::uint32_t id);
// The monitor holding the pointer, else the primary, else the first; absent when there is none.
std::optional<Monitor> displayUnderPointer();
// The part of `displayUnderPointer` that panels may cover (without panels and docks: the
// window manager's `_NET_WORKAREA` of the current desktop), in points; 0, 0, 1440, 900 when there
// is no display at all.
PointRect visibleFrameUnderPointer();

// A monitor with its frame and the part of it panels may cover (`_NET_WORKAREA` of the current
// desktop cut to the monitor, the whole monitor when that leaves nothing), in points.
struct DisplayArea {
    Monitor monitor;
    PointRect frame;
    PointRect visible;
};
// The active monitors, the primary one first; empty when there is none.
std::vector<DisplayArea> displayAreas();

}  // namespace pimo_capture_native
