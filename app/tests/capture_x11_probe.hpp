// The capture test's view of the X server, without Xlib's types: its macros clash with
// GoogleTest's names.
#pragma once

#include <cstdint>

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_lib::capture_probe {

class XProbe {
  public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // The root window's pixel as 0xRRGGBB.
    std::uint32_t pixel(int x, int y);
    // The window that holds the input focus.
    unsigned long focus();
    void click(int x, int y);
    void key(const char* name);
    // Asks the window manager to activate `window`, as a pager does.
    void activate(unsigned long window);
    void focusWindow(GtkWindow* window);

    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
        bool overrideRedirect = false;
        bool viewable = false;
    };
    Placement placement(GtkWindow* window);

  private:
    void* display_;
};

}  // namespace pimo_capture_lib::capture_probe
