// The shell's side of a capture session: admission with a capture-focus reservation, the overlay
// windows (one per display, labelled "overlay-<display>", made ahead of time), their staging,
// backdrops and reveal, the `capture-ready` and `capture-ended` announcements, the watchdog of an
// overlay that never appears, and the window-lifecycle callback. The session itself is the core's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/src/capture.hpp"
#include "core/src/geometry.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/recording/id.hpp"
#include "framework/src/error.hpp"

namespace pimo_capture_core::recording {
class RecordingService;
}

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::capture {

namespace core = pimo_capture_core;
using core::capture::CaptureMode;
// `Cancelled` also cancels a recording selection's recording; `Finished` (its outcome was taken)
// leaves the recording, if any, alone.
using core::capture::CloseReason;
using core::capture::SessionId;
using core::capture::SessionInfo;
using core::ports::DimColor;
using pimo_framework::application::Application;

// The session bound to capture focus, between the announcement and the close.
struct FocusBinding {
    std::uint64_t token = 0;
    std::uint32_t session = 0;
    bool presented = false;  // set once: later presentations do nothing
    bool operator==(const FocusBinding&) const = default;
};

// What a session reaches in features that may not be there yet: each stays empty until its
// feature fills it at set-up.
struct Hooks {
    // The screenshot start worker: captures the displays on the blocking pool, then announces
    // the session or cancels the token.
    std::function<void(Application&, std::uint64_t token, CaptureMode, bool exclude_own_windows)>
        start_worker;
    core::recording::RecordingService* recording = nullptr;
    std::function<void()> publish_recording;
    std::function<void(SessionId)> release_share;  // drops a share's capture export lease
    std::function<void()> update_tray;
    std::function<void()> present_onboarding;
};

// The shell's capture state of one application: the binding, the hooks and the watchdog's delay.
class Shell {
  public:
    Hooks hooks;  // filled at set-up, then only read
    // How long an announced session may stay unrevealed; tests shorten it.
    std::chrono::milliseconds watchdog_delay{2000};

    std::optional<FocusBinding> binding() const;
    void set_binding(std::optional<FocusBinding> binding);

    // Runs `fire` once `delay` has passed, on a thread the shell owns. Arming again stops the
    // earlier one (its session has ended: only one is ever open), and the shell's end stops and
    // joins it, so no watchdog outlives the application.
    void arm_watchdog(std::chrono::milliseconds delay, std::function<void()> fire);
    // The same for another try at giving a presented overlay the keyboard.
    void arm_keyboard_retry(std::chrono::milliseconds delay, std::function<void()> fire);
    // Stops and joins a pending try: its session has ended. Never under the service's locks.
    void disarm_keyboard_retry();
    // Expires with the shell: work a fired timer queued on the main thread checks it first, as
    // the shell (and the state it reaches) may be gone by the time the work runs.
    std::weak_ptr<const char> lifetime() const { return lifetime_; }
    // Main thread: counts one more overlay of `session` showing its page; whether all `overlays`
    // of the session show theirs now.
    bool count_shown(SessionId session, std::size_t overlays);

  private:
    friend void present_overlays(Application& app);
    // Main thread: gives the overlay `revealing` the keyboard and reveals `labels`, trying again a
    // few times before the session is closed.
    void take_keyboard(Application& app, SessionId session, std::vector<std::string> labels,
                       std::optional<std::string> revealing, int attempt);
    friend void on_lifecycle(Application& app, std::uint32_t code, std::uint64_t token);
    mutable std::mutex mutex_;  // guards `binding_`
    std::optional<FocusBinding> binding_;
    std::shared_ptr<const char> lifetime_ = std::make_shared<const char>();
    SessionId shown_session_{0};  // main thread: the session whose overlays `shown_` counts
    std::size_t shown_ = 0;
    std::mutex watchdog_mutex_;    // guards `watchdog_` and `keyboard_retry_`
    std::jthread keyboard_retry_;  // these two last: stopped and joined first
    std::jthread watchdog_;
};

// The shell state of `app`, made on first use.
Shell& shell(const Application& app);

// ---- Admission (any thread) ----
void begin(Application& app, CaptureMode mode);
// On the recording selection worker, once the recording service is Selecting for `recording`.
void begin_recording_selection(Application& app, core::recording::RecordingId recording,
                               CaptureMode mode, std::uint64_t token);

// ---- Announcement ----
// Worker: readies the overlay windows, hands the rest to the main thread, arms the watchdog.
void announce(Application& app, SessionInfo session, std::uint64_t token);
// Main thread.
void announce_on_main(Application& app, const SessionInfo& session, std::uint64_t token);
void stage_overlay(Application& app, std::string_view label, SessionId session);
void present_overlays(Application& app);
// Main thread: gives the overlay `revealing` the keyboard and reveals `labels`, trying again a
// few times before the session is closed.
void take_keyboard(Application& app, SessionId session, std::vector<std::string> labels,
                   std::optional<std::string> revealing, int attempt);
// Worker: sleeps the watchdog delay on a thread of its own, then judges on the main thread.
void spawn_watchdog(Application& app, SessionId session);

// ---- Overlay windows ----
// The dim colour of the design tokens; none when it does not read.
std::optional<DimColor> overlay_tokens();
// The `--overlay-dim` value of a stylesheet written as "rgb(R G B / A)".
std::optional<DimColor> parse_overlay_dim(std::string_view stylesheet);
// "overlay-" followed by the display id.
std::string overlay_label(core::geometry::DisplayId display);
bool is_overlay_label(std::string_view label);
// The labels of the open overlay windows, in no fixed order. Any thread.
std::vector<std::string> overlay_windows(const Application& app);
// Any thread: on the main thread, in order, closes the overlays of displays not listed, creates
// the missing ones and configures each.
void close_stale_overlays(Application& app, std::vector<core::geometry::Display> displays);
// Main thread (a set-up step): an overlay for each display `displays` lists.
void prewarm_overlays(Application& app, core::ports::DisplayProvider& displays);
void hide_overlays(Application& app);

// ---- Ending (main thread unless noted) ----
// Whether this call closed the session.
bool close(Application& app, SessionId session, CloseReason reason);
// Any thread.
void close_for_system_settings(Application& app);
// Any thread: closes whatever session is active and yields its focus, closed or not (quitting).
void close_on_quit(Application& app);
void on_lifecycle(Application& app, std::uint32_t code, std::uint64_t token);

// ---- Command bodies (any thread) ----
pimo_framework::Result<void> focus_overlay(Application& app, std::string label, SessionId session);
pimo_framework::Result<void> overlay_rendered(Application& app, std::string label,
                                              SessionId session);

}  // namespace pimo_capture_lib::capture
