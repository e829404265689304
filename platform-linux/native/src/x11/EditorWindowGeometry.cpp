#include "platform-linux/native/src/x11/EditorWindowGeometry.hpp"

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
    int savedX = 0;
    int savedY = 0;
    int savedWidth = 0;
    int savedHeight = 0;
    gtk_window_get_position(window, &savedX, &savedY);
    gtk_window_get_size(window, &savedWidth, &savedHeight);
    const PointRect frame = normalFrame(
        {double(savedX), double(savedY), double(savedWidth), double(savedHeight)}, fallback,
        {double(workArea.x), double(workArea.y), double(workArea.width), double(workArea.height)});
    // GTK places whole pixels; the window manager keeps this as the frame to unmaximise to.
    const int left = static_cast<int>(std::lround(frame.x));
    const int top = static_cast<int>(std::lround(frame.y));
    const int width = std::max(1, static_cast<int>(std::lround(frame.width)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height)));
    gtk_window_move(window, left, top);
    gtk_window_resize(window, width, height);
    gtk_window_maximize(window);
}

}  // namespace pimo_capture_native::EditorWindowGeometry
