#include "platform-linux/native/src/x11/PopupPlacement.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

namespace {

double overlap(const PointRect& a, const PointRect& b) {
    double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// The usable area of the monitor that holds `rect` (its centre, else most of it).
std::optional<PointRect> areaHolding(const PointRect& rect) {
    double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    std::optional<PointRect> best;
    double most = 0;
    for (const auto& area : displayAreas()) {
        const auto& frame = area.frame;
        if (cx >= frame.x && cy >= frame.y && cx < frame.x + frame.width &&
            cy < frame.y + frame.height)
            return area.visible;
        if (double shared = overlap(rect, frame); shared > most) {
            most = shared;
            best = area.visible;
        }
    }
    return best;
}

// Inside [low, low + room) as far as `size` allows, starting from `at`.
int slide(int at, int size, double low, double room) {
    double high = low + room - size;
    return static_cast<int>(std::lround(std::max(low, std::min<double>(at, high))));
}

void onMovedToRect(GdkWindow* window, gpointer flippedRect, gpointer finalRect, gboolean, gboolean,
                   gpointer) {
    const auto* flipped = static_cast<const GdkRectangle*>(flippedRect);
    const auto* placed = static_cast<const GdkRectangle*>(finalRect);
    if (!flipped || !placed)
        return;
    PointRect meant{static_cast<double>(flipped->x), static_cast<double>(flipped->y),
                    static_cast<double>(flipped->width), static_cast<double>(flipped->height)};
    auto area = areaHolding(meant);
    if (!area)
        return;
    int x = slide(flipped->x, placed->width, area->x, area->width);
    int y = slide(flipped->y, placed->height, area->y, area->height);
    if (x != placed->x || y != placed->y)
        gdk_window_move(window, x, y);
}

void follow(GObject* object) {
    if (!object || !GTK_IS_WINDOW(object) ||
        gtk_window_get_window_type(GTK_WINDOW(object)) != GTK_WINDOW_POPUP)
        return;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(object)))
        g_signal_connect(native, "moved-to-rect", G_CALLBACK(&onMovedToRect), nullptr);
}

gboolean onRealize(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count >= 1)
        follow(G_OBJECT(g_value_get_object(&values[0])));
    return TRUE;
}

}  // namespace

void PopupPlacement::install() {
    requireMainThread();
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, &onRealize, nullptr,
                               nullptr);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (gtk_widget_get_realized(GTK_WIDGET(item->data)))
            follow(G_OBJECT(item->data));
    g_list_free(windows);
}

void PopupPlacement::raiseOpen() {
    requireMainThread();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP &&
            gtk_widget_get_mapped(widget))
            gdk_window_raise(gtk_widget_get_window(widget));
    }
    g_list_free(windows);
}

}  // namespace pimo_capture_native
