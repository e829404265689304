/*
 * Drawing and measuring helpers shared by the floating panels, built on cairo, Pango and the
 * widget's GTK style. The path and colour helpers act on the caller's cairo context, while text
 * goes in two steps: one function builds a layout and another measures it. Whether the screen is
 * composited decides if a panel needs a window shape at all. The functions keep no state of their
 * own between calls.
 */
#include "platform-linux/native/src/panels/PanelLook.hpp"

#include <algorithm>
#include <cmath>

#include <pango/pangocairo.h>

namespace pimo_capture_native::look {

// The radius shrinks to half the shorter side, so a 26 x 26 box asked for radius 20 becomes a
// circle of radius 13. Cairo draws the straight edges itself by joining one arc's end to the next
// one's start.
void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
    radius = std::min({radius, width / 2, height / 2});
    // Without a new sub-path, cairo would draw a line from the current point to the first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

bool composited(GtkWidget* widget) {
    return gdk_screen_is_composited(gtk_widget_get_screen(widget));
}

void cutCorners(GtkWindow* panel, int width, int height, double radius) {
    GtkWidget* widget = GTK_WIDGET(panel);
    if (composited(widget)) {
        // Clears a shape left from a time when no compositing manager ran.
        gtk_widget_shape_combine_region(widget, nullptr);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    int r = static_cast<int>(std::ceil(radius));
    for (int row = 0; row < height; ++row) {
        // The distance of this row's middle from the nearer corner's centre, inside a corner.
        double dy = 0;
        if (row < r)
            dy = radius - (row + 0.5);
        else if (row >= height - r)
            dy = radius - (height - row - 0.5);
        int inset = 0;
        // With radius 14, row 0 has dy 13.5, so its inset is 14 - sqrt(196 - 182.25), about 10.3,
        // rounded to 10; by row 13 it is 0.
        if (dy > 0)
            inset = static_cast<int>(std::lround(radius - std::sqrt(radius * radius - dy * dy)));
        cairo_rectangle_int_t line{inset, row, std::max(0, width - 2 * inset), 1};
        cairo_region_union_rectangle(region, &line);
    }
    // GTK copies the region, so it is freed right after.
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
}

IconColor themeColor(GtkWidget* widget, const char* name, IconColor fallback) {
    GdkRGBA color;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), name, &color))
        return {color.red, color.green, color.blue, color.alpha};
    return fallback;
}

void setSource(cairo_t* cr, const IconColor& color, double alphaScale) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alphaScale);
}

// The caller owns the layout and must unref it. The absolute size keeps the desktop's font
// resolution from scaling the text.
PangoLayout* textLayout(GtkWidget* widget, const std::string& text, double pixels,
                        PangoWeight weight, bool monospace) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
    PangoFontDescription* font =
        pango_font_description_from_string(monospace ? "Monospace" : "Sans");
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    return layout;
}

TextSize textSize(PangoLayout* layout) {
    PangoRectangle logical;
    // Pango measures in units of 1/1024 pixel, hence the division: 20480 becomes 20.
    pango_layout_get_extents(layout, nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace pimo_capture_native::look
