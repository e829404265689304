/*
 * Places and draws layers with cairo in a space whose y grows upward, while a surface's rows run
 * downward. `useLayerSpace` installs that flip on a context, and `paintLayerImage` relies on it,
 * flipping each image once more so that it comes out upright.
 */
#include "platform-linux/native/src/media/LayerGeometry.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pimo_capture_native {

LayerRect layerCornerRect(LayerSize size, const LayerRect& canvas, LayerCorner corner,
                          double margin) {
    const bool right = corner == LayerCorner::topRight || corner == LayerCorner::bottomRight;
    const bool top = corner == LayerCorner::topLeft || corner == LayerCorner::topRight;
    // On a canvas 1920 wide from 0, a layer 300 wide with margin 20 gets x = 1600 on the right and
    // 20 on the left.
    const double x = right ? canvas.maxX() - margin - size.width : canvas.minX() + margin;
    const double y = top ? canvas.maxY() - margin - size.height : canvas.minY() + margin;
    return {x, y, size.width, size.height};
}

void roundedRectPath(cairo_t* cr, double width, double height, double radius) {
    radius = std::clamp(radius, 0.0, std::min(width, height) / 2);
    constexpr double quarter = std::numbers::pi / 2;
    // Without a new sub-path, the first arc would be joined by a line to the path's current point.
    cairo_new_sub_path(cr);
    cairo_arc(cr, width - radius, radius, radius, -quarter, 0);
    cairo_arc(cr, width - radius, height - radius, radius, 0, quarter);
    cairo_arc(cr, radius, height - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, radius, radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void useLayerSpace(cairo_t* cr, double height) {
    // Together the two steps map y to `height` - y: at height 1080, y = 0 falls on the bottom edge
    // and y = 1080 on row 0.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
}

void paintLayerImage(cairo_t* cr, cairo_surface_t* image, const LayerRect& rect, double alpha,
                     bool mirrored) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    if (width <= 0 || height <= 0 || rect.width <= 0 || rect.height <= 0)
        return;
    double left = rect.minX();
    double top = rect.maxY();
    // Drawn at its own size, the image moves to whole pixels: copying beats resampling, and half
    // a pixel does not show.
    if (std::abs(rect.width - width) < 1e-6 && std::abs(rect.height - height) < 1e-6) {
        left = std::round(left);
        top = std::round(top);
    }
    cairo_save(cr);
    // The image's first row lands on the rectangle's top edge.
    cairo_translate(cr, mirrored ? left + rect.width : left, top);
    // When mirrored, the origin sits on the right edge and x runs leftward, so the first column
    // lands there.
    cairo_scale(cr, (mirrored ? -rect.width : rect.width) / width, -rect.height / height);
    cairo_set_source_surface(cr, image, 0, 0);
    // Repeats the border pixels, so that scaling does not blend the edges with transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace pimo_capture_native
