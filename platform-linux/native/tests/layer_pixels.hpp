// Pixels of the layer tests: cairo image surfaces of one colour or of two halves, and the colour
// read back from a BGRA canvas at a point given with the layers' origin at the bottom left.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

namespace pimo_capture_native::testing {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Rgba& c) {
        return out << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
    }
};

inline bool near(Rgba a, Rgba b, int tolerance = 6) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

using Surface = std::shared_ptr<cairo_surface_t>;

// The colour of `left` on the left half and `right` on the right half (opaque).
inline Surface halvesSurface(int width, int height, Rgba left, Rgba right) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, left.r / 255.0, left.g / 255.0, left.b / 255.0, left.a / 255.0);
    cairo_rectangle(cr, 0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, right.r / 255.0, right.g / 255.0, right.b / 255.0, right.a / 255.0);
    cairo_rectangle(cr, width / 2.0, 0, width - width / 2.0, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

inline Surface solidSurface(int width, int height, Rgba colour) {
    return halvesSurface(width, height, colour, colour);
}

// The premultiplied BGRA pixel at (x, y) of a buffer `height` rows tall, y counted from the
// bottom; colours come back un-premultiplied.
inline Rgba pixelAt(const std::uint8_t* data, int stride, int height, int x, int y) {
    const std::uint8_t* p = data + static_cast<std::ptrdiff_t>(height - 1 - y) * stride + 4 * x;
    Rgba c{p[2], p[1], p[0], p[3]};
    if (c.a > 0 && c.a < 255) {
        c.r = c.r * 255 / c.a;
        c.g = c.g * 255 / c.a;
        c.b = c.b * 255 / c.a;
    }
    return c;
}

inline Rgba pixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    return pixelAt(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface),
                   cairo_image_surface_get_height(surface), x, y);
}

}  // namespace pimo_capture_native::testing
