/*
 * Ends a segment's outputs in a fixed order, with the input capture and the streams stopped once
 * even when callers race.
 */
#include "platform-linux/native/src/recording/RecordingSegment.hpp"

#include <utility>

#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

std::unique_ptr<SegmentInputs> RecordingSegment::takeInputs() {
    std::lock_guard lock(inputsMutex);
    return std::move(inputs);
}

void RecordingSegment::stopStream(std::int64_t endUs) {
    // A second caller waits until the first has stopped both; its own `endUs` is not used.
    std::call_once(streamStopped, [this, endUs] {
        if (audio)
            audio->stop(endUs);
        if (!stream)
            return;
        stream->stop();
        log::logger(log::target("recording"))
            .info("segment {} capture: {} changes dropped", index, stream->framesDropped());
    });
}

void RecordingSegment::end(std::int64_t endUs) {
    if (writer)
        writer->takeSamplesBefore(endUs);
    if (auto capture = takeInputs())
        capture->finish(endUs);
    // The last sound may still reach the writer during this call, so the writer is finished after
    // it.
    stopStream(endUs);
    if (writer)
        (void)writer->finish(endUs);
}

}  // namespace pimo_capture_native
