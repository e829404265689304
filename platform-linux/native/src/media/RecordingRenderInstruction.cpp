/*
 * Maps composition times onto a piece's source and input clocks and makes copies of an instruction
 * bound to live preview settings. Both clocks go through one helper and differ only in their start
 * value, so they advance together.
 */
#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"

#include <limits>

namespace pimo_capture_native {

namespace {

// `startUs` + the whole microseconds (cut toward zero) from `from` to `to`, held within 64 bits.
std::int64_t offsetMicroseconds(std::int64_t startUs, const MediaTime& from, const MediaTime& to) {
    constexpr auto high = std::numeric_limits<std::int64_t>::max();
    constexpr auto low = std::numeric_limits<std::int64_t>::min();
    // The infinities are settled first because they have no usable fraction for the arithmetic
    // below.
    if (to.isPositiveInfinity() || from.isNegativeInfinity())
        return high;
    if (to.isNegativeInfinity() || from.isPositiveInfinity())
        return low;
    // A time that is neither infinite nor numeric counts as no offset.
    if (!to.isNumeric() || !from.isNumeric())
        return startUs;
    // Exact in 128 bits: values below 2^63, timescales below 2^31, a million below 2^20.
    using Wide = __int128;
    // Subtracts over a common denominator, so differing timescales add no rounding. From 0/600 to
    // 1/30 it is 600 × 1'000'000 over 18'000, or 33'333 µs; one frame before the start gives
    // -33'333.
    const Wide numerator =
        (Wide{to.value()} * from.timescale() - Wide{from.value()} * to.timescale()) * 1'000'000;
    const Wide denominator = Wide{to.timescale()} * from.timescale();
    const Wide sum = Wide{startUs} + numerator / denominator;
    if (sum > high)
        return high;
    if (sum < low)
        return low;
    return static_cast<std::int64_t>(sum);
}

}  // namespace

std::vector<std::int32_t> RecordingRenderInstruction::requiredSourceTrackIDs() const {
    std::vector<std::int32_t> ids{screenID};
    if (cameraID)
        ids.push_back(*cameraID);
    return ids;
}

std::shared_ptr<const RecordingRenderInstruction> RecordingRenderInstruction::withLayerPreview(
    std::shared_ptr<RecordingLayerPresentation> presentation) const {
    // The original stays unchanged, so a thread drawing with it is not disturbed.
    auto copy = std::make_shared<RecordingRenderInstruction>(*this);
    copy->layerPreview = std::move(presentation);
    return copy;
}

std::int64_t RecordingRenderInstruction::inputTime(const MediaTime& time) const {
    return offsetMicroseconds(inputStartUs, timeRange.start, time);
}

std::int64_t RecordingRenderInstruction::sourceTime(const MediaTime& time) const {
    return offsetMicroseconds(sourceStartUs, timeRange.start, time);
}

}  // namespace pimo_capture_native
