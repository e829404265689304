// Geometry shared by the drawn layers of a recording's frames: rectangles in the layers' space
// (origin at the bottom left, y up, in canvas pixels), the corner placement of the camera layer
// and the keystroke badges, and the single flip from that space to a cairo surface's rows.
#pragma once

#include <algorithm>

#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pimo_capture_native {

struct LayerSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayerSize&) const = default;
};

// A rectangle in the layers' space; `y` is its bottom edge.
struct LayerRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const LayerRect&) const = default;
};

// A rectangle of `size` in `corner` of `canvas`, `margin` away from both adjoining edges.
LayerRect layerCornerRect(LayerSize size, const LayerRect& canvas, LayerCorner corner,
                          double margin);

// Adds to `cr`'s path a rectangle from (0, 0) to (`width`, `height`) with corners of `radius`,
// which is cut to half the shorter side.
void roundedRectPath(cairo_t* cr, double width, double height, double radius);

// Sets `cr`'s user space to the layers' space of a surface `height` pixels tall.
void useLayerSpace(cairo_t* cr, double height);

// Paints `image` (rows top to bottom) upright into `rect` of the layers' space, stretched to fill
// it, mirrored left to right when asked.
void paintLayerImage(cairo_t* cr, cairo_surface_t* image, const LayerRect& rect, double alpha = 1,
                     bool mirrored = false);

}  // namespace pimo_capture_native
