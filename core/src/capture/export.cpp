/*
 * Gives a session's one output back through a single `release`, which the destructor and move
 * assignment both call.
 */
#include "core/src/capture/export.hpp"

#include "core/src/capture/state.hpp"

namespace pimo_capture_core::capture {

CaptureExportLease& CaptureExportLease::operator=(CaptureExportLease&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        session_ = other.session_;
    }
    return *this;
}

CaptureExportLease::~CaptureExportLease() {
    release();
}

void CaptureExportLease::release() {
    if (!state_)
        return;
    {
        std::lock_guard guard(state_->lock);
        if (detail::Session* session = state_->active(session_))
            session->output_reserved = false;
    }
    // The guard is gone by now, so the mutex may die with this reference; null makes another
    // release harmless.
    state_.reset();
}

}  // namespace pimo_capture_core::capture
