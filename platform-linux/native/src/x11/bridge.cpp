// The toolbar title bar. On X11 the window manager draws the title bar above the page: GTK 3
// cannot lay a page under it, so installing changes nothing and the page has no band to leave.
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/Threading.hpp"

extern "C" void vq_install_toolbar_title_bar(GtkWindow* window) {
    pimo_capture_native::withShellWindow(window, [](GtkWindow*) {});
}

extern "C" void vq_title_bar_insets(GtkWindow* window, double* height, double* buttons_end) {
    pimo_capture_native::withShellWindow(window, [&](GtkWindow*) {
        *height = 0;
        *buttons_end = 0;
    });
}
