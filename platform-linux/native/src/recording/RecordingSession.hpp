// One native recording, from the bridge's start to its stop or abort: what it records (a monitor,
// a region of one, or a window), the staging package that grows beside the destination, the
// manifest being built, and the open segment (frame stream, writer, input capture).
//
// Threads: every operation runs on the thread of the bridge call that asked for it. The session's
// state sits under one mutex, held for the steps between two waits and never across a wait (a
// stream's start or stop, a writer's finish, the wait for a frame), so an abort, which bypasses
// the operation runner, interleaves with another operation only at those waits; every operation
// checks after its waits that the session is still live (`ensureActive`).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform-linux/native/src/camera/CameraOffRanges.hpp"
#include "platform-linux/native/src/camera/CameraOffTimes.hpp"
#include "platform-linux/native/src/camera/RecordingCamera.hpp"
#include "platform-linux/native/src/recording/RecordingCapturePlan.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingFrameStream.hpp"
#include "platform-linux/native/src/recording/RecordingOutput.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/recording/RecordingSegment.hpp"
#include "platform-linux/native/src/recording/RecordingSegmentInputs.hpp"
#include "platform-linux/native/src/recording/RecordingWriter.hpp"

namespace pimo_capture_native {

inline constexpr const char* kRecordingActive = "A native recording is active";
inline constexpr const char* kSessionEnded = "The native recording session has ended";
inline constexpr const char* kOperationCancelled = "The recording operation was cancelled";
inline constexpr const char* kAlreadyRunning = "Recording is already running";
inline constexpr const char* kNotRunning = "Recording is not running";
inline constexpr const char* kNoVideoFrames = "Recording has no video frames";
inline constexpr const char* kOutputEnded = "Recording output ended unexpectedly";

// The project package for a movie destination: its extension replaced by "movo".
std::filesystem::path recordingPackagePath(const std::filesystem::path& destination);

// Shows the recording HUD's starting state for the recording `id` about to start; the HUD sets
// it, and start calls it once a start is not refused outright.
void setRecordingHudPreparer(std::function<void(std::uint32_t id)> prepare);

class NativeRecording final {
  public:
    enum class Phase { active, aborting, closed };

    // The live session, if any.
    static std::shared_ptr<NativeRecording> current();
    // The live session with this id, else "The native recording session has ended".
    static std::expected<std::shared_ptr<NativeRecording>, RecordingError> session(
        std::uint32_t id);

    // Makes the live session and opens its first segment; returns once its first frame is
    // written. A failure after the session became live aborts it first.
    static std::expected<void, RecordingError> start(const NativeRecordingRequest& request,
                                                     std::stop_token stop);

    // Opens the next segment and waits for its first frame.
    std::expected<void, RecordingError> resume(std::stop_token stop);
    // Closes the open segment and adds it to the manifest. A segment whose output failed is kept
    // up to its last good frame, and the failure answered after.
    std::expected<void, RecordingError> pause(std::stop_token stop);
    // Closes the open segment, moves the package beside the destination (never over an existing
    // item) and answers its manifest's path.
    std::expected<std::string, RecordingError> stop(std::stop_token stop);
    // Whether the open segment's output still runs.
    std::expected<void, RecordingError> checkHealth();
    // Ends every output and removes the staging package; only an active session is aborted.
    void abort();
    // Main thread. Turns the camera layer off or on again (a recording with a camera, while
    // active): the bubble hides or shows, and the open segment notes when.
    void toggleCamera();
    bool cameraOff() const;

    std::uint32_t id() const { return id_; }
    const std::filesystem::path& directory() const { return directory_; }
    Phase phase() const;
    RecordingProjectManifest manifest() const;

    NativeRecording(const NativeRecordingRequest& request, RecordingCapturePlan plan,
                    std::filesystem::path directory);
    NativeRecording(const NativeRecording&) = delete;
    NativeRecording& operator=(const NativeRecording&) = delete;

  private:
    // Under `mutex_`: cancelled, or no longer the live active session.
    std::expected<void, RecordingError> ensureActive(std::stop_token stop) const;
    bool isLive() const;
    // Under `mutex_`.
    void setPhase(Phase phase);
    // After a failed opening: stops the segment's outputs unless the session is still live.
    void discardSegment(const std::shared_ptr<RecordingSegment>& segment);
    // Adds a closed segment to the manifest and saves it; an output failure it was kept despite
    // joins the warnings. Under `mutex_`.
    std::expected<void, RecordingError> appendSegment(
        const RecordingSegment& segment, FinishedSegmentInputs inputs,
        std::optional<RecordedCameraResult> camera, const std::vector<CameraOffInterval>& cameraOff,
        std::optional<std::int64_t> originUs, std::optional<std::int64_t> durationUs,
        std::optional<std::string> writerWarning, std::optional<std::string> failure);
    // The camera of the recording, taken over from the setup preview or prepared anew, shown in
    // the bubble; nothing without a camera in the request.
    std::expected<void, RecordingError> openCamera(bool fromPreview, std::stop_token stop);
    // Finishes and closes the camera; `closePreview` also closes the bubble.
    void closeCamera(bool closePreview);

    const std::uint32_t id_;
    const NativeRecordingRequest request_;
    const RecordingCapturePlan plan_;
    const std::filesystem::path directory_;
    // The camera layer's off times, under a lock of their own never taken while `mutex_` is held.
    CameraOffTimes cameraOff_;

    mutable std::mutex mutex_;  // guards every field below
    Phase phase_ = Phase::active;
    std::shared_ptr<RecordingSegment> open_;       // the open segment
    std::shared_ptr<RecordingDelegate> delegate_;  // the last segment's output state
    std::int64_t segmentsOpened_ = 0;
    RecordingProjectManifest manifest_;
    // The camera of the open segment (or prepared for the next); pause closes it.
    std::shared_ptr<RecordingCamera> camera_;
    // Whether `phase_` is active, for the toggle, which must not wait for `mutex_`: that is held
    // while a segment's input capture starts on the main thread.
    std::atomic<bool> isActive_ = true;
};

}  // namespace pimo_capture_native
