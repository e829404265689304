/*
 * Maps host-clock intervals to timeline milliseconds in two steps: clamp to the segment's media
 * time, then shift and round outwards so that no hidden instant is lost.
 */
#include "platform-linux/native/src/camera/CameraOffRanges.hpp"

#include <algorithm>
#include <limits>

namespace pimo_capture_native {

std::vector<SourceTimeRange> cameraOffSourceRanges(const std::vector<CameraOffInterval>& intervals,
                                                   std::int64_t originUs, std::int64_t durationUs,
                                                   std::int64_t segmentStartUs) {
    constexpr std::int64_t kLargestMs = std::numeric_limits<std::uint32_t>::max();
    std::vector<SourceTimeRange> ranges;
    for (const auto& [start, end] : intervals) {
        const std::int64_t lower = std::max<std::int64_t>(0, start - originUs);
        const std::int64_t upper = std::min(durationUs, end - originUs);
        if (lower >= upper)
            continue;
        // With the segment at 10000, the origin at 5000000 and an interval 5000500 to 5002100, the
        // clamped 500 to 2100 becomes 10500 to 12100, hence 10 to 13 ms.
        const std::int64_t startMs = (segmentStartUs + lower) / 1000;
        const std::int64_t endMs = (segmentStartUs + upper + 999) / 1000;
        if (startMs < endMs && startMs >= 0 && endMs <= kLargestMs)
            ranges.push_back(
                {static_cast<std::uint32_t>(startMs), static_cast<std::uint32_t>(endMs)});
    }
    return ranges;
}

}  // namespace pimo_capture_native
