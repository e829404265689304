// The single output of a capture session: a lease that proves the session's one output (copy,
// save, share or image project) is reserved. Dropping it, on any thread, frees the reservation.
#pragma once

#include <memory>

#include "core/src/capture/session.hpp"

namespace pimo_capture_core::capture {

namespace detail {
struct State;
}

class CaptureExportLease {
  public:
    CaptureExportLease(CaptureExportLease&& other) noexcept = default;
    CaptureExportLease& operator=(CaptureExportLease&& other) noexcept;
    CaptureExportLease(const CaptureExportLease&) = delete;
    CaptureExportLease& operator=(const CaptureExportLease&) = delete;
    // Clears the reservation if its session is still the active one; otherwise changes nothing.
    ~CaptureExportLease();

    SessionId session() const { return session_; }

  private:
    friend class CaptureService;
    CaptureExportLease(std::shared_ptr<detail::State> state, SessionId session)
        : state_(std::move(state)), session_(session) {}
    void release();

    std::shared_ptr<detail::State> state_;  // null once moved from
    SessionId session_;
};

}  // namespace pimo_capture_core::capture
