/*
 * Runs one camera for a recording: opens it, keeps its latest frame, feeds the live picture and
 * writes segments. Two serial queues split the state, the control queue holding the stream and the
 * sample queue holding the phase, writer and waiters. Frames arrive on the source's thread and hop
 * to the sample queue, where the phase decides whether they are also written. A segment goes from
 * Preview to Recording by begin, to Finishing by finish, and back to Preview once its writer has
 * reported. Stopped is final.
 */
#include "platform-linux/native/src/camera/RecordingCamera.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform-linux/native/src/camera/V4l2CameraSource.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {
namespace {

// 60 polls 50 ms apart give the camera about 3 seconds to deliver its first frame.
constexpr int kFramePolls = 60;
constexpr auto kFramePollInterval = std::chrono::milliseconds(50);
// Frames waiting for the sample queue beyond these are dropped.
constexpr int kFramesQueuedAtMost = 2;

std::mutex sourceMutex;  // guards `source`
std::shared_ptr<CameraSource> source;

spdlog::logger& cameraLog() {
    return log::logger(log::target("camera"));
}

// Sleeps `interval` unless `stop` is requested first; false when it was.
bool sleepUnlessStopped(std::stop_token stop, std::chrono::milliseconds interval) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake goes back to waiting and only the timeout or a
    // stop request ends the wait. The last test tells these two apart.
    return !wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

std::shared_ptr<CameraSource> recordingCameraSource() {
    std::lock_guard lock(sourceMutex);
    // Built on first use, and again after setRecordingCameraSource was given null. Callers get
    // their own shared_ptr, so a source they still use outlives its replacement.
    if (!source)
        source = std::make_shared<V4l2CameraSource>();
    return source;
}

void setRecordingCameraSource(std::shared_ptr<CameraSource> replacement) {
    std::lock_guard lock(sourceMutex);
    source = std::move(replacement);
}

RecordingCamera::RecordingCamera(std::string deviceID) : deviceID_(std::move(deviceID)) {}

RecordingCamera::~RecordingCamera() {
    // The stream goes first, so that the source is stopped before the sample queue's state is torn
    // down. Its callbacks hold a bare `this` and must not outlive the camera.
    controlQueue_.sync([this] {
        if (stream_)
            stream_->stop();
        stream_.reset();
    });
    // A writer still finishing reports to the sample queue, which runs that before it ends.
    sampleQueue_.sync([this] {
        phase_ = Stopped{};
        finishingWriter_.reset();
    });
}

std::expected<void, RecordingError> RecordingCamera::prepare(std::stop_token stop) {
    auto opened = controlQueue_.sync([this]() -> std::expected<void, RecordingError> {
        auto cameraSource = recordingCameraSource();
        const CameraDevices devices = cameraSource->devices();
        if (devices.permission != "granted")
            return std::unexpected(RecordingError(kAllowCameraAccess));
        if (std::ranges::none_of(devices.cameras, [&](const CameraDevice& camera) {
                return camera.id == deviceID_;
            }))
            return std::unexpected(RecordingError(kCameraNoLongerConnected));
        // A repeated prepare keeps the running stream, yet it has passed the permission and
        // connection checks again.
        if (stream_)
            return {};
        auto stream = cameraSource->open(
            deviceID_, {[this](CameraFrame frame) { receive(std::move(frame)); },
                        [this](const std::string& reason) {
                            cameraLog().warn("camera {} stopped: {}", deviceID_, reason);
                        }});
        if (!stream)
            return std::unexpected(RecordingError(std::move(stream.error())));
        stream_ = std::move(*stream);
        return {};
    });
    if (!opened)
        return opened;
    for (int attempt = 0; attempt < kFramePolls; ++attempt) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        // The frame is looked for before the first sleep, so a camera that already runs returns at
        // once.
        if (hasFrame())
            return {};
        if (!sleepUnlessStopped(stop, kFramePollInterval))
            return std::unexpected(RecordingError::cancelled());
    }
    return std::unexpected(RecordingError(kCameraProvidedNoFrame));
}

bool RecordingCamera::hasFrame() {
    return sampleQueue_.sync([this] { return latest_ != nullptr; });
}

void RecordingCamera::receive(CameraFrame frame) {
    // Runs on the source's thread, which never waits for the writer.
    if (!frame.picture || framesQueued_.fetch_add(1) >= kFramesQueuedAtMost) {
        --framesQueued_;
        return;
    }
    sampleQueue_.async([this, frame = std::move(frame)]() mutable {
        --framesQueued_;
        // Frames queued before close may still get here. Dropping them keeps latest_ and the feed
        // empty after close has cleared them.
        if (std::holds_alternative<Stopped>(phase_))
            return;
        latest_ = referenceFrame(*frame.picture);
        feed_->publish(*frame.picture);
        // Only an open segment takes the frame; during Finishing the feed still shows it, but
        // nothing is written.
        if (auto* recording = std::get_if<Recording>(&phase_))
            recording->writer->append(frame);
    });
}

std::expected<void, RecordingError> RecordingCamera::begin(std::int64_t atUs,
                                                           const std::filesystem::path& path) {
    return sampleQueue_.sync([&]() -> std::expected<void, RecordingError> {
        // Recording, Finishing and Stopped are all refused, so segments never overlap. A frame
        // must have arrived because its width and height become those of the movie.
        if (!std::holds_alternative<Preview>(phase_) || !latest_)
            return std::unexpected(RecordingError(kCameraNotReady));
        // The previous segment's result is forgotten even when the new writer cannot be created. A
        // finish after that failure reports an empty result, not the old one.
        finished_.reset();
        auto writer = CameraSegmentWriter::create(path, atUs, latest_->width, latest_->height);
        if (!writer)
            return std::unexpected(std::move(writer.error()));
        phase_ = Recording{std::move(*writer)};
        return {};
    });
}

void RecordingCamera::finish(std::int64_t atUs, CameraFinishCompletion done) {
    sampleQueue_.async([this, atUs, done = std::move(done)]() mutable {
        // A second finish joins the one in progress: its own `atUs` is ignored, and both callers
        // get the same result in the order they asked.
        if (std::holds_alternative<Finishing>(phase_))
            return finishWaiters_.push_back(std::move(done));
        auto* recording = std::get_if<Recording>(&phase_);
        if (recording == nullptr)
            return done(finished_.value_or(RecordedCameraResult{}));
        // The writer has to be moved out first, since assigning Finishing destroys the Recording
        // that holds it.
        finishingWriter_ = std::move(recording->writer);
        phase_ = Finishing{};
        finishWaiters_.push_back(std::move(done));
        finishingWriter_->finish(atUs, [this](RecordedCameraResult result) {
            // The report hops back to the sample queue, which owns the phase and the waiters.
            sampleQueue_.async([this, result = std::move(result)]() mutable {
                completeFinish(std::move(result));
            });
        });
    });
}

RecordedCameraResult RecordingCamera::finish(std::int64_t atUs) {
    std::promise<RecordedCameraResult> promise;
    auto result = promise.get_future();
    finish(atUs,
           [&promise](RecordedCameraResult outcome) { promise.set_value(std::move(outcome)); });
    // Blocks until the completion has run on the sample queue, so calling this from that queue
    // would wait forever.
    return result.get();
}

void RecordingCamera::completeFinish(RecordedCameraResult result) {
    finished_ = result;
    // A close in the meantime has set Stopped, which must stay; only Finishing goes back to
    // Preview.
    if (std::holds_alternative<Finishing>(phase_))
        phase_ = Preview{};
    // The writer's encoder thread has handed over its last call: it ends here.
    finishingWriter_.reset();
    std::vector<CameraFinishCompletion> waiters;
    waiters.swap(finishWaiters_);
    for (auto& waiter : waiters)
        waiter(result);
}

void RecordingCamera::close() {
    controlQueue_.sync([this] {
        if (stream_)
            stream_->stop();
        stream_.reset();
    });
    sampleQueue_.sync([this] {
        latest_.reset();
        feed_->clear();
        // A segment still open is dropped unfinished; callers finish it before they close.
        if (auto* recording = std::get_if<Recording>(&phase_))
            recording->writer.reset();
        // A writer that is finishing lives in finishingWriter_, outside the phase, so it still
        // reports and its waiters are still answered.
        phase_ = Stopped{};
    });
}

}  // namespace pimo_capture_native
