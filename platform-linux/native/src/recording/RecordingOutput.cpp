/*
 * Holds one output's state behind a mutex and lets other threads wait for it to change. The
 * marking calls and `fail` move the state under the lock, while `waitFor` polls copies taken
 * through `state`. The lock is free while a waiter sleeps, so writers are not held up.
 */
#include "platform-linux/native/src/recording/RecordingOutput.hpp"

namespace pimo_capture_native {

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(15);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

}  // namespace

RecordingOutputState RecordingDelegate::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void RecordingDelegate::markRecording() {
    std::lock_guard lock(mutex_);
    // A repeated or late call changes nothing, so a finished or failed output cannot go back to
    // recording.
    if (state_.kind == RecordingOutputState::Kind::waiting)
        state_.kind = RecordingOutputState::Kind::recording;
}

void RecordingDelegate::markFinished() {
    std::lock_guard lock(mutex_);
    if (state_.kind != RecordingOutputState::Kind::failed)
        state_.kind = RecordingOutputState::Kind::finished;
}

void RecordingDelegate::fail(std::string message) {
    std::lock_guard lock(mutex_);
    state_ = RecordingOutputState::failed(std::move(message));
}

std::expected<void, std::string> RecordingDelegate::waitFor(RecordingOutputState::Kind target,
                                                            std::stop_token stop,
                                                            const RecordingWaitClock& clock) const {
    using Kind = RecordingOutputState::Kind;
    // Set once, so the limit covers the whole wait and not each poll.
    auto deadline = clock.now() + kWaitLimit;
    for (;;) {
        // The deadline comes first: a wait whose time is up fails even if the state just came.
        if (clock.now() >= deadline)
            return std::unexpected(
                std::string("Recording output did not respond within 15 seconds"));
        if (stop.stop_requested())
            return std::unexpected(std::string("The recording operation was cancelled"));
        // One copy taken under the lock, so the kind and its message belong together.
        auto current = state();
        switch (current.kind) {
            case Kind::failed:
                return std::unexpected(current.message);
            case Kind::finished:
                if (target == Kind::finished)
                    return {};
                return std::unexpected(std::string("Recording ended before it started"));
            case Kind::recording:
                if (target == Kind::recording)
                    return {};
                // Still recording while the end is awaited: poll again.
                break;
            case Kind::waiting:
                break;
        }
        // A stop request during this sleep is seen only afterwards, about 20 ms late at most with
        // the default clock.
        clock.sleep(kPollInterval);
    }
}

}  // namespace pimo_capture_native
