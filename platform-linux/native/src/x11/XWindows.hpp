// Reading the X window tree the way window managers shape it: the children of a window, the
// client window inside a manager's frame, the frame around a client, whether an EWMH window
// manager runs, and a window's geometry and opacity.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native::x11 {

// The children of `window`, bottom to top; absent when the tree cannot be read.
std::optional<std::vector<Window>> children(Connection& connection, Window window);

// The client inside `frame`: `frame` itself or the first window at most two levels down that
// carries `WM_STATE`; `frame` when there is none.
Window clientWindow(Connection& connection, Window frame);

// The child of the root window that holds `window` (a manager's frame, or the window itself);
// absent when the window is gone.
std::optional<Window> topLevelOf(Connection& connection, Window window);

// Whether an EWMH window manager runs: the root's `_NET_SUPPORTING_WM_CHECK` names a window that
// names itself.
bool windowManagerRunning(Connection& connection);

// Whether the window's `_NET_WM_WINDOW_OPACITY` is 0.
bool fullyTransparent(Connection& connection, Window window);

struct Attributes {
    PixelRect outer;  // with the border; root coordinates for a child of the root
    bool viewable = false;
    bool overrideRedirect = false;
};
std::optional<Attributes> attributes(Connection& connection, Window window);

}  // namespace pimo_capture_native::x11
