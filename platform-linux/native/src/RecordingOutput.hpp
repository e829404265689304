// The output state of one recording segment, where the frame stream, the segment's writer and the
// session's operations all see it: waiting for the first frame, recording, finished, or failed
// with the text the user is shown. `failed` is never left again.
#pragma once

#include <mutex>
#include <string>

namespace pimo_capture_native {

struct RecordingOutputState {
    enum class Kind { failed, waiting, recording, finished };
    Kind kind = Kind::waiting;
    std::string message;  // why, when `failed`

    static RecordingOutputState failed(std::string message) {
        return {Kind::failed, std::move(message)};
    }
    bool operator==(const RecordingOutputState&) const = default;
};

class RecordingDelegate final {
  public:
    RecordingOutputState state() const;

    // The writer appended its first frame: `waiting` becomes `recording`, nothing else changes.
    void markRecording();
    // The output is complete: every state but `failed` becomes `finished`.
    void markFinished();
    // Writing failed or the stream stopped: `failed` with `message`, over any state (a later
    // failure replaces an earlier one's text).
    void fail(std::string message);

  private:
    mutable std::mutex mutex_;  // guards `state_`
    RecordingOutputState state_;
};

}  // namespace pimo_capture_native
