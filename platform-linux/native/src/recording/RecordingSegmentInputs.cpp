/*
 * Drives the input capture of one recording segment from a thread other than the main one.
 * Starting, ending and reading the cursors each run as a job on the main thread, and the caller
 * blocks until that job is done, which is why the jobs may write to the caller's locals by
 * reference. Only the writing of the last chunks completes later, through a future with a time
 * limit. Each object covers one segment: start makes it, finish ends it, and the destructor hands
 * the capture back to the main thread.
 */
#include "platform-linux/native/src/recording/RecordingSegmentInputs.hpp"

#include <chrono>
#include <future>
#include <optional>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/recording/KeystrokeMode.hpp"
#include "platform-linux/native/src/recording/RecordingInputCapture.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

// The store writes at most a few chunks when a segment ends; past this the segment is kept
// without the chunks not yet written rather than holding the recording's stop.
constexpr auto kFinishLimit = std::chrono::seconds(10);

}  // namespace

// Members are initialised in the order of their declaration, so capture_ is already set when
// keyboardCaptured_ is read from it; the parameter has been moved from by then.
SegmentInputs::SegmentInputs(std::unique_ptr<RecordingInputCapture> capture)
    : capture_(std::move(capture)), keyboardCaptured_(capture_->keyboardCaptured()) {}

SegmentInputs::~SegmentInputs() {
    // The capture lives on the main thread: it is dropped there.
    if (capture_)
        onMainThreadAsync([capture = std::move(capture_)]() mutable { capture.reset(); });
}

std::expected<std::unique_ptr<SegmentInputs>, RecordingError> SegmentInputs::start(
    const SegmentInputRequest& request, VideoSize frame, std::int64_t epochUs,
    const std::filesystem::path& directory, std::int64_t segment,
    std::shared_ptr<RecordingFramePlacement> placement) {
    // A raw keystroke value that names no mode becomes off, so an unknown number records no keys.
    RecordingInputRequest input{
        request.kind, request.display, request.window, request.rect,
        keystrokeModeFromRaw(request.keystrokes).value_or(KeystrokeMode::off)};
    std::unique_ptr<RecordingInputCapture> capture;
    std::optional<RecordingError> failed;
    onMainThread([&] {
        auto started =
            RecordingInputCapture::start(input, frame.width, frame.height, recordingTime(epochUs),
                                         directory, segment, std::move(placement));
        if (started)
            capture = std::move(*started);
        else
            failed = std::move(started.error());
    });
    if (failed)
        return std::unexpected(std::move(*failed));
    return std::unique_ptr<SegmentInputs>(new SegmentInputs(std::move(capture)));
}

FinishedSegmentInputs SegmentInputs::finish(std::int64_t endUs) {
    // Shared with the callback, because after a timeout the callback can still arrive when this
    // method has returned, and it then needs a living promise to set.
    auto written = std::make_shared<std::promise<RecordingInputResult>>();
    auto result = written->get_future();
    onMainThread([&] {
        capture_->finish(recordingTime(endUs), [written](RecordingInputResult done) {
            written->set_value(std::move(done));
        });
    });
    FinishedSegmentInputs finished;
    if (result.wait_for(kFinishLimit) == std::future_status::ready) {
        auto done = result.get();
        finished.chunks = std::move(done.chunks);
        finished.warning = std::move(done.warning);
    } else {
        log::logger(log::target("recording"))
            .warn("the segment's input events were not all written in time");
    }
    // Read after the wait, and also after a timeout: the chunks are then missing but the cursors
    // are still answered.
    finished.cursors = onMainThread([&] { return capture_->cursors(); });
    return finished;
}

}  // namespace pimo_capture_native
