// The outputs of one segment of a native recording: the writer of its screen movie, the frame
// stream and the sound that feed it, and the capture of its input, from the host time it opened.
//
// Threads: the session fills a segment on one thread and shares it once its sound and stream are
// set. From then on whoever ends it may race another (a pause and an abort): the input capture is
// taken once, the stream stopped once, and the writer's finish answers every caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform-linux/native/src/recording/RecordingFrameStream.hpp"
#include "platform-linux/native/src/recording/RecordingOutput.hpp"
#include "platform-linux/native/src/recording/RecordingSegmentAudio.hpp"
#include "platform-linux/native/src/recording/RecordingSegmentInputs.hpp"
#include "platform-linux/native/src/recording/RecordingWriter.hpp"

namespace pimo_capture_native {

struct RecordingSegment {
    std::int64_t index = 0;
    std::filesystem::path screen;
    std::int64_t epochUs = 0;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<RecordingWriter> writer;

    // The input capture, to the first caller only.
    std::unique_ptr<SegmentInputs> takeInputs();
    // The sound captured before `endUs` still goes to the writer.
    void stopStream(std::int64_t endUs);
    // Ends every output at `endUs`; what they left is ignored.
    void end(std::int64_t endUs);

    std::mutex inputsMutex;  // guards `inputs`
    std::unique_ptr<SegmentInputs> inputs;
    std::unique_ptr<SegmentAudio> audio;           // set once before the segment is shared
    std::unique_ptr<RecordingFrameStream> stream;  // set once before the segment is shared
    std::once_flag streamStopped;
};

}  // namespace pimo_capture_native
