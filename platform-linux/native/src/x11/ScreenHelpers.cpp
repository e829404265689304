#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

void showOnEveryDesktop(GtkWindow* window) {
    requireMainThread();
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
}

void applyLevel(GtkWindow* window, WindowLevel level) {
    requireMainThread();
    GtkWidget* widget = GTK_WIDGET(window);
    if (level == WindowLevel::floating) {
        gtk_window_set_keep_above(window, TRUE);
        return;
    }
    gtk_widget_realize(widget);
    GdkWindow* native = gtk_widget_get_window(widget);
    gdk_window_set_override_redirect(native, TRUE);
    if (gtk_widget_get_mapped(widget))
        gdk_window_raise(native);
}

void makeFloating(GtkWindow* window) {
    requireMainThread();
    GtkWidget* widget = GTK_WIDGET(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window));
        rgba && !gtk_widget_get_realized(widget))
        gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    applyLevel(window, WindowLevel::floating);
    showOnEveryDesktop(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
}

GtkWindow* floatingPanel(const PointRect& frame) {
    requireMainThread();
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    makeFloating(window);
    gtk_window_move(window, static_cast<int>(std::lround(frame.x)),
                    static_cast<int>(std::lround(frame.y)));
    gtk_window_set_default_size(window, static_cast<int>(std::lround(frame.width)),
                                static_cast<int>(std::lround(frame.height)));
    return window;
}

}  // namespace pimo_capture_native
