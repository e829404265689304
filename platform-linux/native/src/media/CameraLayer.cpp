/*
 * Works out where a camera picture sits on a canvas and draws it there, clipped to a rounded
 * frame. The first `renderCameraLayer` derives the frame, then the rectangle of the whole picture
 * around it, and hands over to the second, which sets the clips and paints. Nothing is kept
 * between calls: the second derives the frame again, so a caller that passes its own picture
 * rectangle must have computed it from the same settings, canvas and source aspect.
 */
#include "platform-linux/native/src/media/CameraLayer.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pimo_capture_native {

namespace {

constexpr double kClassicAspect = 4.0 / 3.0;
constexpr double kWideAspect = 16.0 / 9.0;
constexpr double kHeightCap = 0.45;
// Positions and framing offsets count in ten-thousandths: 5000 is half way.
constexpr double kPlacementScale = 10'000;

void roundedRectPath(cairo_t* cr, const LayerRect& r, double radius) {
    // Beyond half the shorter side the corner arcs would overlap; at exactly half, a square
    // becomes a circle.
    radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    constexpr double quarter = std::numbers::pi / 2;
    // Keeps the first arc from being joined by a line to a point left over in the path. Between
    // the arcs cairo draws the straight sides itself.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -quarter, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, quarter);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

}  // namespace

double cameraLayerAspect(const CameraLayerSettings& settings, double sourceAspect) {
    if (settings.shape != CameraLayerSettings::Shape::rounded)
        return 1;
    if (!settings.aspect)
        return kClassicAspect;
    switch (*settings.aspect) {
        case CameraLayerSettings::Aspect::original:
            return sourceAspect;
        case CameraLayerSettings::Aspect::classic:
            return kClassicAspect;
        case CameraLayerSettings::Aspect::wide:
            return kWideAspect;
    }
    return kClassicAspect;
}

LayerRect cameraLayerRect(const CameraLayerSettings& settings, const LayerRect& canvas,
                          double sourceAspect) {
    const double aspect = cameraLayerAspect(settings, sourceAspect);
    // The height limit is turned into a width so that the aspect holds. On a 1920×1080 canvas at
    // 4:3, size 20 gives 384×288; size 40 would give 768, but the cap of 1080 × 0.45 × 4/3 = 648
    // wins, which makes 648×486.
    const double width =
        std::min(canvas.width * settings.size / 100.0, canvas.height * kHeightCap * aspect);
    const double height = width / aspect;
    if (!settings.position) {
        // 4 % of the canvas's shorter side, at most 16: a side of 300 gives 12, and from 400 on it
        // stays 16.
        const double margin = std::min(16.0, std::min(canvas.width, canvas.height) * 0.04);
        return layerCornerRect({width, height}, canvas, settings.corner, margin);
    }
    const double px = settings.position->x / kPlacementScale;
    const double py = settings.position->y / kPlacementScale;
    // The position shares out the space the layer leaves free. Its y counts downwards from the top
    // while the canvas has y up, hence `1 - py`: 0 is the top edge, 10000 the bottom.
    return {canvas.minX() + (canvas.width - width) * px,
            canvas.minY() + (canvas.height - height) * (1 - py), width, height};
}

LayerRect cameraImageRect(const CameraLayerSettings& settings, LayerSize source,
                          const LayerRect& frame) {
    const double zoom = settings.framing ? settings.framing->zoom : 100.0;
    const double fx = settings.framing ? settings.framing->x / kPlacementScale : 0.5;
    const double fy = settings.framing ? settings.framing->y / kPlacementScale : 0.5;
    // The larger ratio makes the picture cover the frame in both directions. A 1280×720 source in
    // a 400×300 frame has ratios 0.3125 and 0.4167, so it is drawn about 533×300 and 133 of its
    // width is cut off. `source` must not have a zero side.
    const double scale =
        std::max(frame.width / source.width, frame.height / source.height) * zoom / 100;
    const double width = source.width * scale;
    const double height = source.height * scale;
    // The offsets choose which part of the overhang is hidden: x 0 shows the picture's left edge,
    // y 0 its top, and 0.5 centres it.
    return {frame.minX() - (width - frame.width) * fx,
            frame.minY() - (height - frame.height) * (1 - fy), width, height};
}

double cameraCornerRadius(const CameraLayerSettings& settings, const LayerRect& frame) {
    const double shorter = std::min(frame.width, frame.height);
    if (settings.shape == CameraLayerSettings::Shape::circle)
        return shorter / 2;
    if (settings.roundness)
        return shorter * *settings.roundness / 100;
    // 6 % of the width, at most 16: a frame 200 wide gets 12, one 384 wide gets 16.
    return std::min(16.0, frame.width * 0.06);
}

LayerRect cameraPixelRect(const LayerRect& image) {
    // The extra pixel makes up for rounding the origin down. An image from 10.6 to 31.1 is 20.5
    // wide: starting at 10, 21 pixels would end at 31 and miss the edge, 22 reach 32.
    const double width = std::ceil(image.width) + 1;
    const double height = std::ceil(image.height) + 1;
    const double top = std::ceil(image.maxY());
    return {std::floor(image.minX()), top - height, width, height};
}

void renderCameraLayer(cairo_surface_t* camera, const CameraLayerSettings& settings, cairo_t* cr,
                       const LayerRect& canvas, double sourceAspect) {
    const int width = cairo_image_surface_get_width(camera);
    const int height = cairo_image_surface_get_height(camera);
    // An empty picture has nothing to draw and would make `cameraImageRect` divide by zero.
    if (width <= 0 || height <= 0)
        return;
    const LayerRect frame = cameraLayerRect(settings, canvas, sourceAspect);
    renderCameraLayer(
        camera,
        cameraImageRect(settings, {static_cast<double>(width), static_cast<double>(height)}, frame),
        settings, cr, canvas, sourceAspect);
}

void renderCameraLayer(cairo_surface_t* camera, const LayerRect& image,
                       const CameraLayerSettings& settings, cairo_t* cr, const LayerRect& canvas,
                       double sourceAspect) {
    const LayerRect frame = cameraLayerRect(settings, canvas, sourceAspect);
    // The mask's radius travels as a single-precision number.
    const double radius = static_cast<float>(cameraCornerRadius(settings, frame));
    cairo_save(cr);
    cairo_rectangle(cr, canvas.x, canvas.y, canvas.width, canvas.height);
    // Clips intersect, so a frame that reaches past the canvas is cut at its edge. Clipping also
    // empties the path, which lets the rounded one start afresh; the restore below lifts both
    // clips.
    cairo_clip(cr);
    roundedRectPath(cr, frame, radius);
    cairo_clip(cr);
    paintLayerImage(cr, camera, image, 1, settings.mirror);
    cairo_restore(cr);
}

}  // namespace pimo_capture_native
