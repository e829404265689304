// What the native module's X tests share: the test's desktop, started once per test process, and
// a connection of the test's own to it (another X client than the module's).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform-linux/tests/support/x_desktop.hpp"

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>

namespace pimo_capture_native::testing {

using pimo_capture_platform_linux::testing::TestWindow;
using pimo_capture_platform_linux::testing::WindowClient;
using pimo_capture_platform_linux::testing::XDesktop;

// Started on first use, with GTK on it, as in the program.
XDesktop& desktop();

// Turns the main context until `done` answers true; false when `limit` passed first.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// The test process's own X connection, closed at the end of the test.
class OwnClient {
  public:
    // Its windows must not take ids the window manager still acts on.
    OwnClient() : display_((desktop().settle(), XOpenDisplay(desktop().display().c_str()))) {}
    ~OwnClient() { XCloseDisplay(display_); }
    OwnClient(const OwnClient&) = delete;
    OwnClient& operator=(const OwnClient&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A window of this process filled with `rgb`, undecorated, mapped and on screen.
    Window showWindow(int x, int y, int width, int height, unsigned long rgb);
    // The same unmanaged (override-redirect), above every other window, as the native panels are.
    Window showPanel(int x, int y, int width, int height, unsigned long rgb);

    // Asks the window manager to activate `window`, as a pager would.
    void activate(Window window);

    void warpPointer(int x, int y) {
        XWarpPointer(display_, 0, root(), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

  private:
    bool listedByWindowManager(Window window);

    Display* display_;
};

}  // namespace pimo_capture_native::testing
