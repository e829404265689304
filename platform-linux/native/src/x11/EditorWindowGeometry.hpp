// The first placement of the video editor's window: it opens maximised, and the frame it returns
// to when unmaximised is the one it had last time, kept inside the monitor's work area, or a
// fallback centred there when that frame filled the area.
#pragma once

#include "platform-linux/native/src/x11/Displays.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkMonitor GdkMonitor;

// Frames are in GTK logical pixels; the y axis may point either way, the computation is symmetric
// in it.
namespace pimo_capture_native::EditorWindowGeometry {

// The window's unmaximised frame: `saved` pushed inside `area`, or `fallback` cut to the area
// and centred in it when `saved` fills the area (1 pixel of slack each way). No rounding.
PointRect normalFrame(const PointRect& saved, const PointRect& fallback, const PointRect& area);

// Moves and resizes `window` to `normalFrame` of its current frame within the work area of
// `monitor`, then maximises it. Saves nothing. Main thread.
void open(GtkWindow* window, GdkMonitor* monitor, const PointRect& fallback);

}  // namespace pimo_capture_native::EditorWindowGeometry
