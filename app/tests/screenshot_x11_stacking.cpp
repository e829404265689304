/*
 * Answers stacking questions about GTK windows by asking the X server, not GTK. X orders only
 * siblings, so each window is first walked up to its ancestor directly below the root, and the two
 * ancestors are then looked up in the root's child list. Windows without a native window, or not
 * found there, count as not stacked.
 */
#include "app/tests/screenshot_x11_stacking.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pimo_capture_lib::screenshot_probe {

namespace {

// The root's child that holds `window` (itself, or the frame a window manager put around it).
::Window top_of(Display* display, ::Window window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // Xlib allocates the list anew on each query, so it is freed on each step.
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
    return window;
}

}  // namespace

bool stacked_above(GtkWindow* upper, GtkWindow* lower) {
    GdkWindow* up = gtk_widget_get_window(GTK_WIDGET(upper));
    GdkWindow* low = gtk_widget_get_window(GTK_WIDGET(lower));
    if (!up || !low)
        return false;
    Display* display = GDK_WINDOW_XDISPLAY(up);
    ::Window upper_top = top_of(display, GDK_WINDOW_XID(up));
    ::Window lower_top = top_of(display, GDK_WINDOW_XID(low));
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    int upper_at = -1, lower_at = -1;  // bottom to top
    for (unsigned int i = 0; i < count; ++i) {
        if (children[i] == upper_top)
            upper_at = int(i);
        if (children[i] == lower_top)
            lower_at = int(i);
    }
    if (children)
        XFree(children);
    // Both must have been found; two windows under one ancestor share an index and give false.
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

unsigned long x_window(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native ? GDK_WINDOW_XID(native) : 0;
}

}  // namespace pimo_capture_lib::screenshot_probe
