/*
 * Provides inputs that do nothing: `start` ignores its arguments and always succeeds with a
 * default object, and `finish` returns a default result.
 */
#include "platform-linux/native/src/RecordingSegmentInputs.hpp"

namespace pimo_capture_native {

std::expected<std::unique_ptr<SegmentInputs>, RecordingError> SegmentInputs::start(
    const SegmentInputRequest&, VideoSize, std::int64_t, const std::filesystem::path&, std::int64_t,
    std::shared_ptr<RecordingFramePlacement>) {
    return std::make_unique<SegmentInputs>();
}

FinishedSegmentInputs SegmentInputs::finish(std::int64_t) {
    return {};
}

}  // namespace pimo_capture_native
