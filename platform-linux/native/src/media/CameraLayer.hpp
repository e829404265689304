// The camera layer of a recording's frame: its aspect and frame on the canvas, the rectangle the
// whole camera picture is drawn into (framing and zoom), its corner radius, and its drawing over
// the frame so far. Geometry is in the layers' space (origin bottom left, y up); visibility is
// the caller's decision.
#pragma once

#include "platform-linux/native/src/media/LayerGeometry.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

inline constexpr double kDefaultCameraSourceAspect = 4.0 / 3.0;

// Width over height of the layer: 1 for a circle or a square, else by the settings' aspect.
double cameraLayerAspect(const CameraLayerSettings& settings, double sourceAspect);

// The layer's frame in `canvas`: `size` percent of its width, at most 45 % of its height, in a
// corner or at the free position.
LayerRect cameraLayerRect(const CameraLayerSettings& settings, const LayerRect& canvas,
                          double sourceAspect = kDefaultCameraSourceAspect);

// Where the whole camera picture of `source` size is drawn so that it covers `frame`.
LayerRect cameraImageRect(const CameraLayerSettings& settings, LayerSize source,
                          const LayerRect& frame);

double cameraCornerRadius(const CameraLayerSettings& settings, const LayerRect& frame);

// Whole pixels that hold `image` (a `cameraImageRect`): a camera picture scaled to this size
// beforehand is drawn by copying, never resampled.
LayerRect cameraPixelRect(const LayerRect& image);

// Draws `camera` (rows top to bottom) as the layer over what `cr` holds: inside the rounded frame
// the camera's pixels replace the background. `cr` draws in the layers' space.
void renderCameraLayer(cairo_surface_t* camera, const CameraLayerSettings& settings, cairo_t* cr,
                       const LayerRect& canvas, double sourceAspect);
// The same with the picture stretched over `image` instead of its `cameraImageRect`: a picture
// scaled beforehand to its `cameraPixelRect` is only copied.
void renderCameraLayer(cairo_surface_t* camera, const LayerRect& image,
                       const CameraLayerSettings& settings, cairo_t* cr, const LayerRect& canvas,
                       double sourceAspect);

}  // namespace pimo_capture_native
