/*
 * Finds the layer beneath the web view and positions the preview widget in it. The lookup expects
 * an overlay that holds the web view directly and has a fixed container as its main child;
 * otherwise there is no host. The view is inserted before it is placed, because moving it requires
 * it to be a child of the layer. Two helpers turn the view's width into device pixels and then
 * into a render scale.
 */
#include "platform-linux/native/src/preview/PreviewViewPlacement.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

namespace pimo_capture_native {

namespace {

GtkWidget* firstWebView(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    // Internal children too: an overlay's overlay children are only listed by forall.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto* result = static_cast<GtkWidget**>(data);
            // The traversal cannot be stopped early, so this check keeps the first match and skips
            // the remaining subtrees.
            if (*result == nullptr)
                *result = firstWebView(child);
        },
        &found);
    return found;
}

int wholePixels(double value) {
    return static_cast<int>(std::lround(value));
}

}  // namespace

std::optional<PreviewViewHost> findPreviewViewHost(GtkWindow* window) {
    GtkWidget* webView = firstWebView(GTK_WIDGET(window));
    if (webView == nullptr)
        return std::nullopt;
    GtkWidget* overlay = gtk_widget_get_parent(webView);
    if (!GTK_IS_OVERLAY(overlay))
        return std::nullopt;
    // The bin child is the overlay's main child, drawn below its overlay children.
    GtkWidget* layer = gtk_bin_get_child(GTK_BIN(overlay));
    if (!GTK_IS_FIXED(layer))
        return std::nullopt;
    return PreviewViewHost{webView, layer};
}

void insertPreviewView(const PreviewViewHost& host, GtkWidget* view) {
    if (gtk_widget_get_parent(view) != host.layer) {
        gtk_fixed_put(GTK_FIXED(host.layer), view, 0, 0);
        gtk_widget_set_size_request(view, 0, 0);
    }
    // Without a transparent background the page would cover the preview beneath it.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(host.webView), &clear);
}

void placePreviewView(const PreviewViewHost& host, GtkWidget* view, const PointRect& rect,
                      bool hidden) {
    // The layer fills the overlay as the web view does, so page points are layer points.
    gtk_fixed_move(GTK_FIXED(host.layer), view, wholePixels(rect.x), wholePixels(rect.y));
    // GTK reads a request of -1 as unset, so negative sizes are raised to 0.
    gtk_widget_set_size_request(view, std::max(0, wholePixels(rect.width)),
                                std::max(0, wholePixels(rect.height)));
    gtk_widget_set_visible(view, !hidden);
}

double previewViewPixelWidth(GtkWidget* webView, double width) {
    return width * gtk_widget_get_scale_factor(webView);
}

float previewRenderScale(double renderWidth, double viewPixelWidth) {
    // Written as negations so that NaN also ends up at full scale.
    if (!(renderWidth > 0) || !(viewPixelWidth > 0))
        return 1.0F;
    // Rounds up to eighths, so the render is not smaller than the view below full scale: 500
    // pixels of 1920 is 2.08 eighths, giving 0.375. Small resizes often keep the same scale.
    const double scale = std::ceil(viewPixelWidth / renderWidth * 8) / 8;
    return static_cast<float>(std::clamp(scale, 0.125, 1.0));
}

}  // namespace pimo_capture_native
