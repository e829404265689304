#include "platform-linux/native/src/panels/KeptCanvas.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace pimo_capture_native {

namespace {

constexpr char kStateKey[] = "pimo-kept-canvas";

// Main thread only, held by its window.
struct CanvasState {
    PaintsDirectly direct = nullptr;
    // What the toolkit asked to repaint since the last paint, in window coordinates.
    cairo_region_t* pending = cairo_region_create();
    cairo_surface_t* canvas = nullptr;
    int width = 0;
    int height = 0;
    bool painting = false;

    ~CanvasState() {
        cairo_region_destroy(pending);
        if (canvas)
            cairo_surface_destroy(canvas);
    }
};

CanvasState* stateOf(GtkWidget* widget) {
    return static_cast<CanvasState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

// Without its double buffer the toolkit paints the whole window for any damage: the damage,
// the server's exposures as well, is gathered here to clip the paint to it.
void notePending(GdkWindow* native, cairo_region_t* region) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(native, &widget);
    if (CanvasState* state = widget ? stateOf(GTK_WIDGET(widget)) : nullptr)
        cairo_region_union(state->pending, region);
}

void watchDamage(GtkWidget* widget, gpointer) {
    gdk_window_set_invalidate_handler(gtk_widget_get_window(widget), &notePending);
}

// A pixmap of the window's format, its pixels left as they are: every paint covers what it copies,
// so clearing it first (as the toolkit's buffers are) would cost a full-window fill for nothing.
cairo_surface_t* uncleared(GdkWindow* native, int width, int height) {
    if (!GDK_IS_X11_WINDOW(native))
        return nullptr;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    GdkVisual* visual = gdk_window_get_visual(native);
    int scale = gdk_window_get_scale_factor(native);
    Pixmap pixmap = XCreatePixmap(
        display, GDK_WINDOW_XID(native), static_cast<unsigned>(width * scale),
        static_cast<unsigned>(height * scale), static_cast<unsigned>(gdk_visual_get_depth(visual)));
    cairo_surface_t* surface = cairo_xlib_surface_create(
        display, pixmap, gdk_x11_visual_get_xvisual(visual), width * scale, height * scale);
    // Cairo draws on the pixmap but does not own it: it goes with the surface.
    struct OwnedPixmap {
        Display* display;
        Pixmap pixmap;
    };
    static cairo_user_data_key_t pixmapKey;
    auto* owned = new OwnedPixmap{display, pixmap};
    auto freePixmap = [](void* data) {
        auto* owned = static_cast<OwnedPixmap*>(data);
        XFreePixmap(owned->display, owned->pixmap);
        delete owned;
    };
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &pixmapKey, owned, freePixmap) !=
            CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        freePixmap(owned);
        return nullptr;
    }
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}

// The kept buffer, of the window's size and format; null when none can be made.
cairo_surface_t* canvasOf(CanvasState& state, GtkWidget* widget) {
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    if (state.canvas && (state.width != width || state.height != height)) {
        cairo_surface_destroy(state.canvas);
        state.canvas = nullptr;
    }
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!state.canvas && native && width > 0 && height > 0) {
        state.canvas = uncleared(native, width, height);
        state.width = width;
        state.height = height;
    }
    return state.canvas;
}

gboolean paintWindow(GtkWidget* widget, cairo_t* cairo, gpointer) {
    CanvasState* state = stateOf(widget);
    // The inner draw below: the toolkit paints the widgets.
    if (!state || state->painting)
        return FALSE;
    cairo_region_t* region = state->pending;
    state->pending = cairo_region_create();
    if (cairo_region_is_empty(region)) {
        cairo_rectangle_int_t whole{0, 0, gtk_widget_get_allocated_width(widget),
                                    gtk_widget_get_allocated_height(widget)};
        cairo_region_union_rectangle(region, &whole);
    }
    state->painting = true;
    cairo_save(cairo);
    gdk_cairo_region(cairo, region);
    cairo_clip(cairo);
    cairo_surface_t* canvas =
        state->direct(GTK_WINDOW(widget)) ? nullptr : canvasOf(*state, widget);
    if (canvas) {
        cairo_t* inner = cairo_create(canvas);
        gdk_cairo_region(inner, region);
        cairo_clip(inner);
        gtk_widget_draw(widget, inner);
        cairo_destroy(inner);
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cairo, canvas, 0, 0);
        cairo_paint(cairo);
    } else {
        gtk_widget_draw(widget, cairo);
    }
    cairo_restore(cairo);
    state->painting = false;
    cairo_region_destroy(region);
    return TRUE;
}

}  // namespace

void paintThroughKeptCanvas(GtkWindow* window, PaintsDirectly direct) {
    GtkWidget* widget = GTK_WIDGET(window);
    if (stateOf(widget))
        return;
    auto* state = new CanvasState;
    state->direct = direct;
    g_object_set_data_full(G_OBJECT(widget), kStateKey, state,
                           [](gpointer data) { delete static_cast<CanvasState*>(data); });
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Still honoured on a toplevel; the paint handler below does the buffering instead.
    gtk_widget_set_double_buffered(widget, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(widget, "realize", G_CALLBACK(&watchDamage), nullptr);
    if (gtk_widget_get_realized(widget))
        watchDamage(widget, nullptr);
    g_signal_connect(widget, "draw", G_CALLBACK(&paintWindow), nullptr);
}

void dropKeptCanvas(GtkWindow* window) {
    CanvasState* state = stateOf(GTK_WIDGET(window));
    if (state && state->canvas) {
        cairo_surface_destroy(state->canvas);
        state->canvas = nullptr;
    }
}

}  // namespace pimo_capture_native
