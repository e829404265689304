/*
 * Renders the tray icon in memory with Cairo and returns its raw pixels, and reads from GTK a
 * theme colour that can be passed to the drawing. Each function releases the surface or widgets it
 * creates before returning, and nothing is shared between calls.
 */
#include "app/src/tray/icon.hpp"

#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <numbers>

namespace pimo_capture_lib::tray::icon {

std::vector<std::uint8_t> draw(const Color& color) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Four corner brackets around a lens.
    constexpr double kNear = 5, kArm = 11, kRadius = 5;
    // The same top-left bracket is drawn four times, with the canvas turned a further quarter
    // about its centre (22, 22). Save and restore keep the turns from adding up.
    for (int corner = 0; corner < 4; ++corner) {
        cairo_save(cr);
        cairo_translate(cr, kSide / 2.0, kSide / 2.0);
        cairo_rotate(cr, corner * std::numbers::pi / 2);
        cairo_translate(cr, -kSide / 2.0, -kSide / 2.0);
        // The path runs up from (5, 16) to (5, 10), rounds the corner about (10, 10) to reach (10,
        // 5), and ends at (16, 5). Cairo's y axis points down, so the angle from pi to 1.5 pi goes
        // from left to top.
        cairo_move_to(cr, kNear, kNear + kArm);
        cairo_line_to(cr, kNear, kNear + kRadius);
        cairo_arc(cr, kNear + kRadius, kNear + kRadius, kRadius, std::numbers::pi,
                  1.5 * std::numbers::pi);
        cairo_line_to(cr, kNear + kArm, kNear);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    cairo_arc(cr, kSide / 2.0, kSide / 2.0, 7, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the image memory before the pixels are read directly.
    cairo_surface_flush(surface);

    // Cairo keeps premultiplied native-endian ARGB; the indicator's file wants straight RGBA.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSide) * kSide * 4);
    const auto* data = cairo_image_surface_get_data(surface);
    // Rows are stepped by the stride in bytes, which Cairo chooses and which need not equal the
    // width times four.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const auto pixel = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            const std::uint32_t a = pixel >> 24;
            // Divides the alpha back out, rounding to nearest: 64 at alpha 128 gives (16320 + 64)
            // / 128 = 128. Alpha zero is handled apart because it would divide by zero.
            auto unpremultiply = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
            };
            auto* out = &rgba[(static_cast<std::size_t>(y) * kSide + x) * 4];
            out[0] = unpremultiply((pixel >> 16) & 0xff);
            out[1] = unpremultiply((pixel >> 8) & 0xff);
            out[2] = unpremultiply(pixel & 0xff);
            out[3] = static_cast<std::uint8_t>(a);
        }
    cairo_surface_destroy(surface);
    return rgba;
}

Color theme_foreground() {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* item = gtk_menu_item_new_with_label("");
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    // Turns the floating reference into one held here, so the bar outlives gtk_widget_destroy
    // until the final unref. The item belongs to the bar and goes with it.
    g_object_ref_sink(bar);
    GdkRGBA rgba{};
    GtkStyleContext* style = gtk_widget_get_style_context(item);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &rgba);
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

}  // namespace pimo_capture_lib::tray::icon
