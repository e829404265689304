// One camera of a recording: opened by its id, its frames shown live through its feed and written,
// one recording segment at a time, into a camera movie timed on the host clock. A camera that
// fails while a segment is written never fails the recording: the segment ends with a warning.
//
// Frames come from the camera source already on the host clock, so no clock of the camera's own
// has to be converted (and none can be missing).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform-linux/native/src/camera/CameraFeed.hpp"
#include "platform-linux/native/src/camera/CameraSegmentWriter.hpp"
#include "platform-linux/native/src/camera/CameraSource.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/support/SerialQueue.hpp"

namespace pimo_capture_native {

inline constexpr const char* kAllowCameraAccess = "Allow Camera access before recording";
inline constexpr const char* kCameraNoLongerConnected =
    "The selected camera is no longer connected";
inline constexpr const char* kCameraProvidedNoFrame = "The camera did not provide a video frame";
inline constexpr const char* kCameraNotReady = "The camera is not ready";

class RecordingCamera final {
  public:
    explicit RecordingCamera(std::string deviceID);
    // Stops the camera; an open segment's movie is left unfinished.
    ~RecordingCamera();
    RecordingCamera(const RecordingCamera&) = delete;
    RecordingCamera& operator=(const RecordingCamera&) = delete;

    const std::string& deviceID() const { return deviceID_; }
    // What the camera bubble shows.
    const std::shared_ptr<CameraFeed>& session() const { return feed_; }

    // Opens the camera and waits until its first frame arrived (60 polls 50 ms apart). After a
    // failure once the camera runs, it keeps running until `close`. Never on the sample queue.
    std::expected<void, RecordingError> prepare(std::stop_token stop = {});

    // Opens a segment from `atUs` (host clock) on, written to `path`.
    std::expected<void, RecordingError> begin(std::int64_t atUs, const std::filesystem::path& path);

    // Ends the open segment at `atUs`; `done` runs once on the camera's sample queue, after the
    // callers before it, with the segment's result (or the last one, when no segment is open).
    void finish(std::int64_t atUs, CameraFinishCompletion done);
    // The same, waiting for the result.
    RecordedCameraResult finish(std::int64_t atUs);

    // Stops the camera; no segment begins again. A finish in progress still completes.
    void close();

  private:
    struct Preview {};
    struct Recording {
        std::unique_ptr<CameraSegmentWriter> writer;
    };
    struct Finishing {};
    struct Stopped {};
    using Phase = std::variant<Preview, Recording, Finishing, Stopped>;

    void receive(CameraFrame frame);
    void completeFinish(RecordedCameraResult result);
    bool hasFrame();

    const std::string deviceID_;
    const std::shared_ptr<CameraFeed> feed_ = std::make_shared<CameraFeed>();
    // Frames queued for the sample queue and not yet taken: a late frame is dropped, never queued
    // behind others.
    std::atomic<int> framesQueued_ = 0;

    // Owned by `controlQueue_`.
    std::unique_ptr<CameraStream> stream_;

    // Owned by `sampleQueue_`.
    Phase phase_ = Preview{};
    FramePtr latest_;
    std::vector<CameraFinishCompletion> finishWaiters_;
    std::optional<RecordedCameraResult> finished_;
    // The writer of the segment that is finishing, kept until it has reported.
    std::unique_ptr<CameraSegmentWriter> finishingWriter_;

    // Declared last, so that their threads end before the fields they use go.
    SerialQueue controlQueue_{kCameraControlQueue};
    SerialQueue sampleQueue_{kCameraWriterQueue};
};

}  // namespace pimo_capture_native
