// The camera-off intervals of a recording segment (host-clock microseconds) placed on the project
// timeline as millisecond ranges, the form the camera layer's hidden ranges take.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

using CameraOffInterval = std::pair<std::int64_t, std::int64_t>;

// Each interval clamped to the segment's media time (from `originUs`, lasting `durationUs`),
// moved to `segmentStartUs` on the timeline and widened to whole milliseconds; intervals that
// shrink to nothing or end past the largest unsigned 32-bit millisecond yield nothing.
std::vector<SourceTimeRange> cameraOffSourceRanges(const std::vector<CameraOffInterval>& intervals,
                                                   std::int64_t originUs, std::int64_t durationUs,
                                                   std::int64_t segmentStartUs);

}  // namespace pimo_capture_native
