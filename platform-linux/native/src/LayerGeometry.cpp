/*
 * Places and draws images in a space where y grows upwards from the bottom edge, the opposite of
 * cairo's own. useLayerSpace() flips the whole context, and paintLayerImage() expects that flip
 * and turns each image back so that it stands upright.
 */
#include "platform-linux/native/src/LayerGeometry.hpp"

#include <cairo.h>

namespace pimo_capture_native {

// On a 1920 × 1080 canvas at the origin, a 200 × 100 layer with margin 20 in the top right corner
// gets x = 1700 and y = 960.
LayerRect layerCornerRect(LayerSize size, const LayerRect& canvas, LayerCorner corner,
                          double margin) {
    const bool right = corner == LayerCorner::topRight || corner == LayerCorner::bottomRight;
    const bool top = corner == LayerCorner::topLeft || corner == LayerCorner::topRight;
    const double x = right ? canvas.maxX() - margin - size.width : canvas.minX() + margin;
    const double y = top ? canvas.maxY() - margin - size.height : canvas.minY() + margin;
    return {x, y, size.width, size.height};
}

void useLayerSpace(cairo_t* cr, double height) {
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
}

void paintLayerImage(cairo_t* cr, cairo_surface_t* image, const LayerRect& rect, double alpha,
                     bool mirrored) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    if (width <= 0 || height <= 0 || rect.width <= 0 || rect.height <= 0)
        return;
    cairo_save(cr);
    // The image's first row lands on the rectangle's top edge.
    cairo_translate(cr, mirrored ? rect.maxX() : rect.minX(), rect.maxY());
    // When mirrored, drawing starts at the right edge and the negative scale runs it leftwards,
    // filling the same rectangle.
    cairo_scale(cr, (mirrored ? -rect.width : rect.width) / width, -rect.height / height);
    cairo_set_source_surface(cr, image, 0, 0);
    // Repeating the edge pixels keeps a scaled image's borders from fading into transparency; the
    // clip stops the repeated pixels at the rectangle.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace pimo_capture_native
