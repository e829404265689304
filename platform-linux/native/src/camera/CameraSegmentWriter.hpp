// The camera movie of one recording segment: camera frames at their host times in, one fragmented
// MPEG-4 file of H.264 out, at the engine's balanced settings for the camera's size. The movie
// starts at the first frame appended; a problem while writing never fails the recording but comes
// back as the warning of the segment's result.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform-linux/native/src/camera/CameraSource.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

inline constexpr const char* kCannotEncodeCameraVideo = "Cannot encode camera video";
inline constexpr const char* kCameraEncoderStopped = "Camera encoder stopped";
inline constexpr const char* kNoCameraFrames = "No camera frames were recorded";
inline constexpr const char* kCameraVideoNotSaved = "Camera video could not be saved";
inline constexpr const char* kCameraStoppedProvidingFrames =
    "Camera stopped providing frames. Screen recording was preserved.";

// The outcome of one camera segment.
struct RecordedCameraResult {
    // Host time of the first frame of the segment's camera movie, in microseconds; the movie's
    // time zero is this instant. Absent when no camera movie was completed.
    std::optional<std::int64_t> firstHostUs;
    // A message for the user about this segment's camera movie; absent when the movie is
    // complete.
    std::optional<std::string> warning;

    bool operator==(const RecordedCameraResult&) const = default;
};

using CameraFinishCompletion = std::move_only_function<void(RecordedCameraResult)>;

class CameraSegmentWriter final {
  public:
    // Creates `path` (which must not exist yet) for frames of `width` × `height` from `startUs`
    // (host clock) on; no frame yet.
    static std::expected<std::unique_ptr<CameraSegmentWriter>, RecordingError> create(
        const std::filesystem::path& path, std::int64_t startUs, int width, int height);

    // Leaves an unfinished movie as written so far.
    ~CameraSegmentWriter();
    CameraSegmentWriter(const CameraSegmentWriter&) = delete;
    CameraSegmentWriter& operator=(const CameraSegmentWriter&) = delete;

    // Writes `frame` or drops it (earlier than the start, not after the last one, no room in the
    // encoder, or after a failure). Never waits.
    void append(const CameraFrame& frame);

    // Ends the movie at `endUs` (host clock), at most 1/30 s after the last frame and never
    // before it; `done` runs once with the result, at once or on the encoder's thread.
    void finish(std::int64_t endUs, CameraFinishCompletion done);

  private:
    struct State;
    explicit CameraSegmentWriter(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace pimo_capture_native
