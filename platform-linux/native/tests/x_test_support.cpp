/*
 * Puts real windows on a desktop shared by the whole test process, through an X connection apart
 * from the module's. The window calls block on X events from that connection before they return,
 * so a test can go on to capture or query the window. Conditions that depend on GLib events are
 * waited for separately, by turning the main context in short steps.
 */
#include "platform-linux/native/tests/x_test_support.hpp"

#include <algorithm>

#include <glib.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace pimo_capture_native::testing {

// The OwnClient constructor comes through here, so GTK is initialised before that client opens its
// own connection, even in a test that never calls this itself.
XDesktop& desktop() {
    static XDesktop instance;
    // GTK first, as in the program: GTK's X display, opened after the module's first connection,
    // puts in an error handler of its own that drops the errors of the module's connections.
    [[maybe_unused]] static const bool gtk = gtk_init_check(nullptr, nullptr);
    return instance;
}

// The condition is tested before the clock, so one that already holds gives true even with a zero
// limit, and one met by the last iteration still counts.
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE keeps the iteration from blocking when no event is pending; a blocking one could
        // sleep past the deadline without testing `done` again.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Returns once the server has processed the request, not once the window is active: the window
// manager acts on it in its own time, so the caller has to wait for the effect.
void OwnClient::activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

Window OwnClient::showWindow(int x, int y, int width, int height, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;
    // Selected at creation, before the map request: a MapNotify sent before the mask was set would
    // be lost, and the loop below would block for good.
    attributes.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window, &hints);
    long motif[5] = {2, 0, 0, 0, 0};  // no decorations
    Atom motifHints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    // Xlib takes format 32 data as an array of long, whatever the width of long, so the array must
    // not become one of 32-bit integers.
    XChangeProperty(display_, window, motifHints, motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    XMapWindow(display_, window);
    for (XEvent event;;) {
        XWindowEvent(display_, window, StructureNotifyMask, &event);
        if (event.type == MapNotify)
            break;
    }
    // The window manager lists the window a moment after mapping it; until then it is not yet
    // a managed window of the desktop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // On timeout the window is returned all the same, mapped but not listed.
    while (!listedByWindowManager(window) && std::chrono::steady_clock::now() < deadline)
        g_usleep(2000);
    return window;
}

bool OwnClient::listedByWindowManager(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root(), XInternAtom(display_, "_NET_CLIENT_LIST", False), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    // Format 32 items come back as unsigned long, 8 bytes each on 64-bit Linux, hence this cast.
    const auto* clients = reinterpret_cast<const unsigned long*>(data);
    bool listed = std::find(clients, clients + count, window) != clients + count;
    XFree(data);
    return listed;
}

// No window manager takes part, so there is no client list to wait for; the first Expose shows
// that the panel is visible. Part of it must lie on the screen, or that event never comes and the
// call blocks.
Window OwnClient::showPanel(int x, int y, int width, int height, unsigned long rgb) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    Window window =
        XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window);
    XEvent event;
    XWindowEvent(display_, window, ExposureMask, &event);
    XSync(display_, False);
    return window;
}

}  // namespace pimo_capture_native::testing
