// The capture service: the one capture session the application may have open at a time. A
// screenshot session freezes every display and lists the windows when it begins; a recording
// selection lists displays and windows without freezing. The service hands out the frozen frames,
// tells which display reveals the session, lets one output run at a time, and closes in two steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/src/capture/export.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/capture_info.hpp"
#include "core/src/error.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::capture {

namespace detail {
struct State;
}

// Why a session is closed. `Cancelled` and `Finished` close any session; `Unrevealed` (the
// overlay watchdog) only one whose overlay was never presented.
enum class CloseReason : std::uint8_t { Cancelled, Finished, Unrevealed };

// Every operation may be called from any thread. One lock guards the phase and the session and is
// shared with the export leases; no port is called while it is held.
class CaptureService {
  public:
    explicit CaptureService(std::shared_ptr<ports::CapturePlatform> platform);
    ~CaptureService();
    CaptureService(const CaptureService&) = delete;
    CaptureService& operator=(const CaptureService&) = delete;

    // Begins a screenshot session: checks the permission, freezes every display while the windows
    // are listed on a second thread, and chooses the initial selection by `mode`. Fails with
    // `PermissionDenied`, `CaptureInProgress`, the capture's own error or `NoDisplays`; a window
    // listing that fails only leaves the window list empty. A failed begin takes no number.
    Result<SessionInfo> begin(time::ZonedTime captured_at, CaptureMode mode,
                              bool exclude_own_windows);
    // Begins a recording selection for `recording`: the displays and windows are listed, nothing
    // is frozen, and nothing is preselected.
    Result<SessionInfo> begin_recording(time::ZonedTime captured_at,
                                        recording::RecordingId recording, CaptureMode mode);

    std::optional<SessionInfo> active_session() const;
    bool is_active(SessionId id) const;
    // The frozen frame of `display` in session `id`, shared rather than copied.
    std::shared_ptr<const ports::DisplayFrame> frame(SessionId id,
                                                     geometry::DisplayId display) const;
    // The overlay of `display` has been presented: true for the display that reveals the session
    // (on every call), false for its other displays, none when the session or display is not
    // this one's.
    std::optional<bool> mark_presented(SessionId id, geometry::DisplayId display);
    // Where a selection (`rect`, local to `display`) came from.
    Result<capture_info::CaptureInfo> info(SessionId id, geometry::DisplayId display,
                                           const geometry::Rect& rect) const;
    // Reserves the session's one output until the lease is dropped.
    Result<CaptureExportLease> reserve_export(SessionId id);
    // Drops session `id` and keeps new sessions out until `finish_close`; true when this call
    // closed it.
    bool begin_close(SessionId id, CloseReason reason);
    // The overlays of session `id` are down: a new session may begin.
    void finish_close(SessionId id);

  private:
    class Reservation;
    // Checks the permission, then moves the phase from `Idle` to `Reserved` (the caller then
    // arms a `Reservation`); the refusal otherwise.
    std::optional<Error> admit();

    std::shared_ptr<ports::CapturePlatform> platform_;
    std::shared_ptr<detail::State> state_;
    std::atomic<std::uint32_t> next_id_{1};
};

}  // namespace pimo_capture_core::capture
