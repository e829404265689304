// An overlay image of an edited video: a premultiplied picture already placed on the output
// canvas, with the composition times in which it shows. Immutable once made, read from any thread.
#pragma once

#include <vector>

#include "platform-linux/native/src/media/LayerGeometry.hpp"
#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"

namespace pimo_capture_native {

struct OverlayFrame {
    // ARGB32, rows top to bottom; one pixel per canvas pixel.
    LayerImage image;
    // Where the picture lies on the canvas, in the layers' space (origin bottom left).
    LayerRect extent;
    std::vector<MediaTimeRange> ranges;

    // At least one range holds `time` (its start inside, its end outside).
    bool shows(const MediaTime& time) const {
        for (const MediaTimeRange& range : ranges) {
            if (range.containsTime(time))
                return true;
        }
        return false;
    }
};

}  // namespace pimo_capture_native
