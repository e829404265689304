/*
 * Reads the screen, focus and window placement from the X server and sends it fake input, over a
 * connection that each probe opens for itself and closes when destroyed. Clicks and keys go
 * through XTest, so the server delivers them as it would a device's. The methods that change
 * something end with XSync, so the server has handled the requests on return, but clients and the
 * window manager may react later and a test has to wait for the effect.
 */
#include "app/tests/capture_x11_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pimo_capture_lib::capture_probe {

namespace {

Display* x(void* display) {
    return static_cast<Display*>(display);
}

// The window must be realized first: until then GTK has no GDK window to take an id from.
Window xidOf(GtkWindow* window) {
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

}  // namespace

XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
    XCloseDisplay(x(display_));
}

std::uint32_t XProbe::pixel(int px, int py) {
    // A single pixel is fetched. The failure value has its top byte set, which the mask below
    // clears from a real pixel, so the two can't be confused.
    XImage* image =
        XGetImage(x(display_), DefaultRootWindow(x(display_)), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xffffffff;
    auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return value;
}

unsigned long XProbe::focus() {
    Window window = None;
    int revert = 0;
    XGetInputFocus(x(display_), &window, &revert);
    return window;
}

void XProbe::click(int px, int py) {
    // The pointer moves first because a button event lands wherever the pointer is; -1 keeps it on
    // its current screen.
    XTestFakeMotionEvent(x(display_), -1, px, py, CurrentTime);
    XTestFakeButtonEvent(x(display_), 1, True, CurrentTime);
    XTestFakeButtonEvent(x(display_), 1, False, CurrentTime);
    XSync(x(display_), False);
}

void XProbe::key(const char* name) {
    // The keysym's name becomes a keycode and no modifier is held, so "A" would type the same as
    // "a".
    KeyCode code = XKeysymToKeycode(x(display_), XStringToKeysym(name));
    XTestFakeKeyEvent(x(display_), code, True, CurrentTime);
    XTestFakeKeyEvent(x(display_), code, False, CurrentTime);
    XSync(x(display_), False);
}

void XProbe::activate(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x(display_), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    // The request goes to the root window with the substructure masks, which is how it reaches the
    // window manager rather than the window it names.
    XSendEvent(x(display_), DefaultRootWindow(x(display_)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(x(display_), False);
}

void XProbe::focusWindow(GtkWindow* window) {
    XSetInputFocus(x(display_), xidOf(window), RevertToParent, CurrentTime);
    XSync(x(display_), False);
}

XProbe::Placement XProbe::placement(GtkWindow* window) {
    Placement placement;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x(display_), xidOf(window), &attributes))
        return placement;
    Window child = None;
    // The attributes' own position is relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to root coordinates.
    XTranslateCoordinates(x(display_), xidOf(window), DefaultRootWindow(x(display_)), 0, 0,
                          &placement.x, &placement.y, &child);
    placement.width = attributes.width;
    placement.height = attributes.height;
    placement.overrideRedirect = attributes.override_redirect;
    placement.viewable = attributes.map_state == IsViewable;
    return placement;
}

}  // namespace pimo_capture_lib::capture_probe
