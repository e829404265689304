// The overlays of an edited video: the request's RGBA blocks made into images placed on the output
// picture, and our kernel that blends the visible ones into a decoded 4:2:0 frame.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"

namespace pimo_capture_native {

// One frame per overlay, in order: `pixels[i]` holds `width` × `height` straight-alpha RGBA pixels,
// rows top to bottom; `videoHeight` is the height of the picture the overlays are measured on.
std::expected<OverlayFrames, RecordingError> overlayFrames(
    const std::vector<EditedVideoRequest::Overlay>& overlays,
    const std::vector<std::vector<std::uint8_t>>& pixels, std::int64_t videoHeight);

// The byte count of an overlay's block, when its sides are positive and the count fits.
std::optional<std::size_t> overlayBlockBytes(std::int64_t width, std::int64_t height);

// The overlay frames made ready, once, to be blended into pictures of one size: the pixels each
// draws on the picture, as premultiplied BT.709 limited-range Y'CbCr in fixed point, with the span
// of each row that it draws, so a picture costs only the pixels its visible overlays draw.
class OverlayBlender {
  public:
    OverlayBlender(const OverlayFrames& overlays, int width, int height);

    // Whether at least one overlay shows at `time`.
    bool shows(const MediaTime& time) const;
    // Draws each overlay frame that shows at `time` over `frame` (YUV 4:2:0, 8-bit, BT.709 limited
    // range, writable, of the blender's size) in list order, source over, cut off at the
    // picture's edges.
    void blend(AVFrame& frame, const MediaTime& time) const;

  private:
    // What one overlay adds to one plane: `above` + `keep` × the pixel below, over 256.
    struct Plane {
        int left = 0;
        int top = 0;
        int width = 0;
        std::vector<std::uint16_t> keep;
        std::vector<std::uint16_t> above;
        std::vector<std::uint16_t> aboveRed;  // the Cr of a chroma plane; Cb is in `above`
        // Per row: the first column that draws and one past the last; equal for none.
        std::vector<std::pair<int, int>> spans;
    };
    struct Prepared {
        const OverlayFrame* frame = nullptr;
        Plane luma;
        Plane chroma;
    };

    OverlayFrames overlays_;  // keeps the frames `prepared_` points at
    std::vector<Prepared> prepared_;
};

}  // namespace pimo_capture_native
