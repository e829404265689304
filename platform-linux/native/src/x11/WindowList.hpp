// The on-screen windows of other applications, front to back, for window selection: the window
// manager's stacking list (`_NET_CLIENT_LIST_STACKING`, reversed), or the window tree when no
// window manager runs, filtered to ordinary windows of at least 32 × 32 points and handed one by
// one to the caller of `vq_list_windows`.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/window.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

using pimo_capture_core::window::WindowInfo;

// What the server tells of one window, as far as the list's rules need it.
struct WindowFacts {
    enum class Type { normal, dialog, other };

    Window id = None;
    // The window as it looks on screen: with the frame the window manager draws around it, and
    // without the shadow a client-side decorated window draws around itself; root pixels.
    PixelRect bounds;
    bool viewable = true;
    bool overrideRedirect = false;
    bool hidden = false;       // `_NET_WM_STATE_HIDDEN` (minimised)
    bool transparent = false;  // `_NET_WM_WINDOW_OPACITY` 0
    Type type = Type::normal;
    std::optional<unsigned long> desktop;
    std::optional<unsigned long> pid;
    bool createdHere = false;  // by one of this process's X connections
    std::string appName;
    std::string title;
};

struct WindowListContext {
    std::optional<unsigned long> currentDesktop;
    int scale = 1;
    unsigned long ownPid = 0;
};

// Keeps, in order, the windows worth offering: not override-redirect (menus, tooltips), of
// another process, not fully transparent, of type normal or dialog, viewable and not minimised, on
// the current desktop (or on all of them), and at least 32 points wide and high. Names and titles
// are made well-formed UTF-8, U+FFFD in place of what is not.
std::vector<WindowInfo> windowRecords(const std::vector<WindowFacts>& windows,
                                      const WindowListContext& context);

// The bounds of `client` as the list measures them (see `WindowFacts::bounds`); absent when the
// window is gone.
std::optional<PixelRect> windowBounds(x11::Connection& connection, Window client);

// The list read from the server; empty when it cannot be read.
std::vector<WindowInfo> visibleWindows();

}  // namespace pimo_capture_native
