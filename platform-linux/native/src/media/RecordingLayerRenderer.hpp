// Draws the layers of a recording project's output frame on the CPU: the screen picture, then
// spotlight, click circles, cursor, keystroke badges, camera layer and overlay images, in that
// order, with the artwork of the project and the settings of the frame's render instruction.
// Computed in the layers' space (origin bottom left) and flipped once onto the canvas's rows.
#pragma once

#include <expected>

#include "platform-linux/native/src/media/BgraConverter.hpp"
#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

struct AVFrame;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pimo_capture_native {

// Keeps the pictures' converters between frames; one frame at a time.
class RecordingLayerRenderer {
  public:
    // Composes the frame at composition time `time` into `canvas`, an ARGB32 image of the output
    // size, replacing what it held. `camera` may be null. Fails only when the instruction's event
    // reader fails.
    std::expected<void, RecordingError> renderRecordingLayers(
        const AVFrame& screen, const AVFrame* camera, const RecordingRenderInstruction& instruction,
        const MediaTime& time, cairo_surface_t* canvas);

  private:
    void drawCamera(cairo_t* cr, const AVFrame& camera,
                    const RecordingRenderInstruction& instruction,
                    const CameraLayerSettings& settings, double width, double height);

    BgraConverter screenConverter_;
    BgraConverter cameraConverter_;
};

}  // namespace pimo_capture_native
