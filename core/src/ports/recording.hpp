// The recorder port: the recording engine as the recording service drives it. Every call takes
// the number the service gave the recording, and the service makes each one under the adapter
// panic guard.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/src/error.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/recording/options.hpp"

namespace pimo_capture_core::ports {

// A stopped recording: where the finished recording is, and, when it is not all there or not
// where it was asked for, what the person is told about it (it is kept all the same).
struct StoppedRecording {
    std::string path;
    std::optional<std::string> problem;
    bool operator==(const StoppedRecording&) const = default;
};

class Recorder {
  public:
    virtual ~Recorder() = default;
    // The recording is running when this returns; after a failure the service calls `abort`.
    virtual Result<void> start(recording::RecordingId id, recording::RecordingTarget target,
                               recording::options::RecordingOptions options,
                               const std::filesystem::path& destination) = 0;
    // The recording is paused when this returns.
    virtual Result<void> pause(recording::RecordingId id) = 0;
    // The recording runs again when this returns.
    virtual Result<void> resume(recording::RecordingId id) = 0;
    // Finishes and writes the recording, up to its last good frame when its output failed.
    virtual Result<StoppedRecording> stop(recording::RecordingId id) = 0;
    // An error when the recording under way, running or paused, can no longer continue.
    virtual Result<void> check_health(recording::RecordingId id) = 0;
    // Discards whatever was recorded. Called only after another call for the same recording
    // failed, which may be a start that never began or a stop that already ended it.
    virtual Result<void> abort(recording::RecordingId id) = 0;
};

}  // namespace pimo_capture_core::ports
