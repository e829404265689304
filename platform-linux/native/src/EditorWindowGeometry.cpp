#include "platform-linux/native/src/EditorWindowGeometry.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace pimo_capture_native::EditorWindowGeometry {

namespace {

// Raised to `low`, then lowered to `high`: when the window is wider than the area the high edge
// wins, as the frame's size was already cut to the area.
double pushedInside(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

}  // namespace

PointRect normalFrame(const PointRect& savedFrame, const PointRect& fallbackFrame,
                      const PointRect& areaFrame) {
    const PointRect saved = standardized(savedFrame);
    const PointRect area = standardized(areaFrame);
    const bool fills = saved.width >= area.width - 1 && saved.height >= area.height - 1;
    const PointRect base = fills ? standardized(fallbackFrame) : saved;
    const double width = std::min(base.width, area.width);
    const double height = std::min(base.height, area.height);
    if (fills)
        return {area.x + area.width / 2 - width / 2, area.y + area.height / 2 - height / 2, width,
                height};
    return {pushedInside(base.x, area.x, area.x + area.width - width),
            pushedInside(base.y, area.y, area.y + area.height - height), width, height};
}

void open(GtkWindow* window, GdkMonitor* monitor, const PointRect& fallback) {
    GdkRectangle workArea{};
    gdk_monitor_get_workarea(monitor, &workArea);
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    const PointRect frame = normalFrame(
        {double(x), double(y), double(width), double(height)}, fallback,
        {double(workArea.x), double(workArea.y), double(workArea.width), double(workArea.height)});
    // GTK places whole pixels; the window manager keeps this as the frame to unmaximise to.
    gtk_window_move(window, static_cast<int>(std::lround(frame.x)),
                    static_cast<int>(std::lround(frame.y)));
    gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(frame.width))),
                      std::max(1, static_cast<int>(std::lround(frame.height))));
    gtk_window_maximize(window);
}

}  // namespace pimo_capture_native::EditorWindowGeometry
