// The overlays of an edited video: the request's RGBA blocks made into images placed on the output
// picture, and our kernel that blends the visible ones into a decoded 4:2:0 frame.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <expected>
#include <vector>

#include "platform-linux/native/src/EditedVideoRequest.hpp"
#include "platform-linux/native/src/RecordingComposition.hpp"

namespace pimo_capture_native {

// One frame per overlay, in order: `pixels[i]` holds `width` × `height` straight-alpha RGBA pixels,
// rows top to bottom; `videoHeight` is the height of the picture the overlays are measured on.
std::expected<OverlayFrames, RecordingError> overlayFrames(
    const std::vector<EditedVideoRequest::Overlay>& overlays,
    const std::vector<std::vector<std::uint8_t>>& pixels, std::int64_t videoHeight);

// The byte count of an overlay's block, when its sides are positive and the count fits.
std::optional<std::size_t> overlayBlockBytes(std::int64_t width, std::int64_t height);

// Draws each overlay frame that shows at `time` over `frame` (YUV 4:2:0, 8-bit, BT.709 limited
// range, writable) in list order, source over, cut off at the picture's edges.
void blendOverlays(AVFrame& frame, const OverlayFrames& overlays, const MediaTime& time);

}  // namespace pimo_capture_native
