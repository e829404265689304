// The output state of one recording segment, where the frame stream, the segment's writer and the
// session's operations all see it: waiting for the first frame, recording, finished, or failed
// with the text the user is shown. `failed` is never left again.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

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

// The clock `RecordingDelegate::waitFor` reads and sleeps on; tests move it by hand.
struct RecordingWaitClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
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

    // Waits until the state is `target` (`recording` or `finished`), polling every 20 ms for at
    // most 15 s. Fails with the failed state's text, "Recording ended before it started" when the
    // output finished while `recording` was awaited, the time-out's text, or "The recording
    // operation was cancelled" once `stop` is requested.
    std::expected<void, std::string> waitFor(RecordingOutputState::Kind target,
                                             std::stop_token stop,
                                             const RecordingWaitClock& clock) const;
    std::expected<void, std::string> waitFor(RecordingOutputState::Kind target,
                                             std::stop_token stop) const {
        return waitFor(target, std::move(stop), RecordingWaitClock{});
    }

  private:
    mutable std::mutex mutex_;  // guards `state_`
    RecordingOutputState state_;
};

}  // namespace pimo_capture_native
