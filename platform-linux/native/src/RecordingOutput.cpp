/*
 * Changes the segment's state under one mutex, testing and writing in a single locked step so that
 * another thread's failure cannot slip in between.
 */
#include "platform-linux/native/src/RecordingOutput.hpp"

namespace pimo_capture_native {

RecordingOutputState RecordingDelegate::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void RecordingDelegate::markRecording() {
    std::lock_guard lock(mutex_);
    // A first frame reported after the end or a failure must not reopen the segment.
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

}  // namespace pimo_capture_native
