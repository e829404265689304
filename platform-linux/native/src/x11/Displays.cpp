/*
 * Reads the monitor layout, desktop scale and pointer position from the X server and turns them
 * into rectangles in logical points. The functions at the end each open a connection of their own,
 * list the monitors with activeMonitors, then pick one by id or pointer or convert them all.
 * Pixels stay the unit until the last step, where toPoints divides by desktopScale. The fallbacks
 * rely on activeMonitors putting the primary monitor first, so front() is a sensible default.
 * Failures come back as an absent value, an empty list or a fixed fallback rectangle.
 */
#include "platform-linux/native/src/x11/Displays.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pimo_capture_native {

PixelRect PixelRect::intersection(const PixelRect& other) const {
    // Right and bottom edges are exclusive, so monitors that only touch do not overlap: x 0 with
    // width 1920 against x 1920 gives left 1920 and right 1920, hence an empty result.
    int left = std::max(x, other.x);
    int top = std::max(y, other.y);
    int right = std::min(x + width, other.x + other.width);
    int bottom = std::min(y + height, other.y + other.height);
    if (right <= left || bottom <= top)
        return {left, top, 0, 0};
    return {left, top, right - left, bottom - top};
}

std::optional<std::vector<Monitor>> activeMonitors(x11::Connection& connection) {
    if (!connection.hasRandr())
        return std::nullopt;
    int count = 0;
    // The count is taken before the request, so an X error raised during it shows as a difference
    // even when a list came back.
    auto errors = connection.errorCount();
    XRRMonitorInfo* infos = XRRGetMonitors(connection.display(), connection.root(), True, &count);
    if (infos == nullptr || connection.errorCount() != errors || connection.lost()) {
        if (infos)
            XRRFreeMonitors(infos);
        return std::nullopt;
    }
    std::vector<Monitor> monitors;
    for (int i = 0; i < count; ++i) {
        const auto& info = infos[i];
        // The first output's XID is preferred. Without an output the name atom is tagged, so atom
        // 0x1A3 becomes id 0x800001A3.
        std::uint32_t id = info.noutput > 0 && info.outputs[0] != None
                               ? static_cast<std::uint32_t>(info.outputs[0])
                               : static_cast<std::uint32_t>(info.name) | kNamedMonitorBit;
        monitors.push_back({id, {info.x, info.y, info.width, info.height}, info.primary != 0});
    }
    XRRFreeMonitors(infos);
    // The stable form keeps the server's order within both groups; callers take front() as the
    // primary monitor.
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const Monitor& monitor) { return monitor.primary; });
    return monitors;
}

std::optional<std::int32_t> xsettingsInteger(std::string_view property, std::string_view name) {
    // The fixed header takes 12 bytes: the byte order, three unused bytes, a 4-byte serial and the
    // 4-byte number of settings.
    if (property.size() < 12)
        return std::nullopt;
    bool bigEndian = property[0] != 0;
    std::size_t at = 0;
    // Reads an unsigned number in the property's own byte order and moves past it. The reads and
    // skips keep `at` within the size, so the subtraction cannot wrap. Little-endian bytes 02 00
    // 00 00 are taken from last to first and give 2.
    auto card = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
        if (property.size() - at < bytes)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            auto byte = static_cast<std::uint8_t>(property[at + (bigEndian ? i : bytes - 1 - i)]);
            value = (value << 8) | byte;
        }
        at += bytes;
        return value;
    };
    auto skip = [&](std::size_t bytes) {
        if (property.size() - at < bytes)
            return false;
        at += bytes;
        return true;
    };
    // Names and strings are filled up to a multiple of four bytes: length 5 occupies 8, length 8
    // stays 8.
    auto padded = [](std::size_t length) { return (length + 3) & ~std::size_t{3}; };

    at = 8;
    auto settings = card(4);
    if (!settings)
        return std::nullopt;
    for (std::uint32_t i = 0; i < *settings; ++i) {
        auto type = card(1);
        if (!type || !skip(1))
            return std::nullopt;
        auto nameLength = card(2);
        // The padded length is checked before the name is cut out, as `at` then advances by that
        // amount without a check of its own.
        if (!nameLength || property.size() - at < padded(*nameLength))
            return std::nullopt;
        auto settingName = property.substr(at, *nameLength);
        at += padded(*nameLength);
        if (!skip(4))  // last-change serial
            return std::nullopt;
        // The type decides how many bytes follow: 0 is a 4-byte integer, 1 a length with a padded
        // string, 2 a colour of four 16-bit channels. The last two are stepped over even when
        // their name matches, since only integers are returned.
        switch (*type) {
            case 0: {
                auto value = card(4);
                if (!value)
                    return std::nullopt;
                if (settingName == name)
                    return static_cast<std::int32_t>(*value);
                break;
            }
            case 1: {
                auto length = card(4);
                if (!length || !skip(padded(*length)))
                    return std::nullopt;
                break;
            }
            case 2:
                if (!skip(8))
                    return std::nullopt;
                break;
            default:
                // The size of an unknown type is unknown too, so the start of the next setting
                // cannot be found.
                return std::nullopt;
        }
    }
    return std::nullopt;
}

int desktopScale(x11::Connection& connection) {
    // Once the variable is set it decides alone: "2" gives 2, while "abc" parses as 0 and gives 1
    // without asking XSETTINGS.
    if (const char* fixed = std::getenv("GDK_SCALE")) {
        long scale = std::strtol(fixed, nullptr, 10);
        return scale >= 1 && scale <= 16 ? static_cast<int>(scale) : 1;
    }
    // The settings manager owns one selection per screen, `_XSETTINGS_S0` for screen 0, and its
    // owner window carries the property.
    std::string selection = "_XSETTINGS_S" + std::to_string(connection.screen());
    Window owner = XGetSelectionOwner(connection.display(), connection.atom(selection.c_str()));
    if (owner == None)
        return 1;
    auto property = x11::bytes(connection, owner, connection.atom("_XSETTINGS_SETTINGS"),
                               connection.atom("_XSETTINGS_SETTINGS"));
    if (!property)
        return 1;
    auto scale = xsettingsInteger(property->bytes, "Gdk/WindowScalingFactor");
    // Keeping the result within 1 to 16 also means toPoints never divides by zero with it.
    return scale && *scale >= 1 && *scale <= 16 ? *scale : 1;
}

PointRect toPoints(const PixelRect& pixels, int scale) {
    // Dividing as double keeps fractions: 1365 pixels at scale 2 are 682.5 points.
    double s = scale;
    return {pixels.x / s, pixels.y / s, pixels.width / s, pixels.height / s};
}

namespace {

struct Pointer {
    int x = 0;
    int y = 0;
};

std::optional<Pointer> pointer(x11::Connection& connection) {
    Window root, child;
    int rootX, rootY, windowX, windowY;
    unsigned int mask;
    if (!XQueryPointer(connection.display(), connection.root(), &root, &child, &rootX, &rootY,
                       &windowX, &windowY, &mask))
        return std::nullopt;  // the pointer is on another screen
    return Pointer{rootX, rootY};
}

// The monitor cut by the work area of the current desktop; the whole monitor without one.
PixelRect visiblePixels(x11::Connection& x, const Monitor& monitor) {
    auto areas = x11::longs(x, x.root(), x.atom("_NET_WORKAREA"), XA_CARDINAL);
    auto desktop = x11::firstLong(x, x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // The property holds x, y, width and height for one desktop after another, so desktop 2 starts
    // at index 8 and needs at least 12 values.
    std::size_t at = 4 * desktop.value_or(0);
    if (areas.size() < at + 4)
        return monitor.bounds;
    PixelRect area{static_cast<std::int32_t>(areas[at]), static_cast<std::int32_t>(areas[at + 1]),
                   static_cast<std::int32_t>(areas[at + 2]),
                   static_cast<std::int32_t>(areas[at + 3])};
    // A work area may span several monitors, so only its part on this monitor counts.
    auto visible = monitor.bounds.intersection(area);
    return visible.empty() ? monitor.bounds : visible;
}

}  // namespace

std::optional<Monitor> monitorAtPointer(x11::Connection& connection,
                                        const std::vector<Monitor>& monitors) {
    auto at = pointer(connection);
    if (!at)
        return std::nullopt;
    // Where monitors overlap, as when mirrored, the first in the list wins, which is the primary
    // one if it is among them.
    for (const auto& monitor : monitors)
        if (monitor.bounds.contains(at->x, at->y))
            return monitor;
    return std::nullopt;
}

std::optional<Monitor> displayShowing(std::uint32_t id) {
    auto connection = x11::connect();
    if (!connection)
        return std::nullopt;
    auto monitors = activeMonitors(**connection);
    if (!monitors)
        return std::nullopt;
    for (const auto& monitor : *monitors)
        if (monitor.id == id)
            return monitor;
    return std::nullopt;
}

std::optional<Monitor> displayUnderPointer() {
    auto connection = x11::connect();
    if (!connection)
        return std::nullopt;
    auto monitors = activeMonitors(**connection);
    if (!monitors || monitors->empty())
        return std::nullopt;
    // The pointer may be on another screen or in a gap of the layout that no monitor covers; the
    // first monitor then stands in.
    if (auto held = monitorAtPointer(**connection, *monitors))
        return held;
    return monitors->front();  // the primary one when there is one
}

PointRect visibleFrameUnderPointer() {
    auto connection = x11::connect();
    if (!connection)
        return {0, 0, 1440, 900};
    auto& x = **connection;
    auto monitors = activeMonitors(x);
    if (!monitors || monitors->empty())
        return {0, 0, 1440, 900};
    // The list is known not to be empty here, which front() needs, as value_or evaluates it even
    // when a monitor holds the pointer.
    auto monitor = monitorAtPointer(x, *monitors).value_or(monitors->front());
    return toPoints(visiblePixels(x, monitor), desktopScale(x));
}

std::vector<DisplayArea> displayAreas() {
    std::vector<DisplayArea> areas;
    auto connection = x11::connect();
    if (!connection)
        return areas;
    auto& x = **connection;
    auto monitors = activeMonitors(x);
    if (!monitors)
        return areas;
    // Read once before the loop, so the frames of one result share the same scale.
    int scale = desktopScale(x);
    for (const auto& monitor : *monitors)
        areas.push_back(
            {monitor, toPoints(monitor.bounds, scale), toPoints(visiblePixels(x, monitor), scale)});
    return areas;
}

}  // namespace pimo_capture_native
