/*
 * Catches touchpad pinch events on a web view and turns each change of scale into a synthetic
 * wheel event inside the page. GTK reports the scale relative to the start of the gesture, so the
 * previous value is stored on the view and wheel_delta works from the ratio of the two.
 * forward_as_zoom_wheel connects the handler, and on_event drives the rest.
 */
#include "framework/src/pinch.hpp"

#include <cmath>
#include <utility>

namespace pimo_framework::pinch {

namespace {

// The gesture's scale at its previous step, kept on the view.
constexpr const char* kLastScale = "pimo-pinch-scale";

// The element under the pointer gets the event, as it would a real wheel turn.
constexpr const char* kDispatch =
    "const target = document.elementFromPoint(x, y) || document.documentElement;"
    "target.dispatchEvent(new WheelEvent('wheel', {bubbles: true, cancelable: true,"
    " composed: true, ctrlKey: true, deltaMode: 0, deltaY: delta, clientX: x, clientY: y}));";

// Created at first use and owned by the view, which deletes it when it is finalized. Each view
// therefore follows its own gesture.
double* last_scale(GObject* view) {
    auto* scale = static_cast<double*>(g_object_get_data(view, kLastScale));
    if (!scale) {
        scale = new double(1.0);
        g_object_set_data_full(view, kLastScale, scale,
                               [](gpointer data) { delete static_cast<double*>(data); });
    }
    return scale;
}

// The values reach the script as named arguments, not as text pasted into it, so number formatting
// plays no part. The call does not wait, and its result is dropped.
void send_wheel(WebKitWebView* view, double x, double y, double delta) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "x", g_variant_new_double(x));
    g_variant_builder_add(&args, "{sv}", "y", g_variant_new_double(y));
    g_variant_builder_add(&args, "{sv}", "delta", g_variant_new_double(delta));
    webkit_web_view_call_async_javascript_function(view, kDispatch, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

// Event coordinates are the event window's; the page's are the view's.
std::pair<double, double> page_point(GtkWidget* view, const GdkEventTouchpadPinch& pinch) {
    // A view without a window of its own gives its parent's window here, which is why its
    // allocation must be subtracted below. With a root x of 500, a window origin of 100 and an
    // allocation x of 40, the page's x is 360.
    GdkWindow* own = gtk_widget_get_window(view);
    if (pinch.window == own && gtk_widget_get_has_window(view))
        return {pinch.x, pinch.y};
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(own, &origin_x, &origin_y);
    GtkAllocation allocation{};
    if (!gtk_widget_get_has_window(view))
        gtk_widget_get_allocation(view, &allocation);
    return {pinch.x_root - origin_x - allocation.x, pinch.y_root - origin_y - allocation.y};
}

// Runs before the view's own handler; answering TRUE keeps the gesture from magnifying the page.
gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer) {
    if (event->type != GDK_TOUCHPAD_PINCH)
        return FALSE;
    const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
    double* previous = last_scale(G_OBJECT(widget));
    switch (pinch.phase) {
        case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
            *previous = 1.0;
            break;
        case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE:
            // The logarithm needs both scales above zero, and an unchanged scale would send an
            // empty wheel step.
            if (pinch.scale > 0 && *previous > 0 && pinch.scale != *previous) {
                auto [x, y] = page_point(widget, pinch);
                send_wheel(WEBKIT_WEB_VIEW(widget), x, y, wheel_delta(*previous, pinch.scale));
                *previous = pinch.scale;
            }
            break;
        // The end and the cancellation of a gesture both reset the scale, so the next one starts
        // from 1.
        default:
            *previous = 1.0;
            break;
    }
    // Covers the steps that sent nothing too, so the view's own handler sees no part of a pinch.
    return TRUE;
}

}  // namespace

// Spreading the fingers gives a negative delta, like a wheel turned up. From 1.0 to 1.1 the result
// is about -9.53. Logarithms add up, so many small steps total the same as one large one. Both
// scales must be above zero.
double wheel_delta(double previous_scale, double scale) {
    return -100.0 * std::log(scale / previous_scale);
}

void forward_as_zoom_wheel(WebKitWebView* view) {
    g_signal_connect(view, "event", G_CALLBACK(&on_event), nullptr);
}

}  // namespace pimo_framework::pinch
