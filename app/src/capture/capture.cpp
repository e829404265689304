/*
 * Takes a capture from the request to the close of its session. A reservation token from the
 * platform adapter travels through the start worker to the announcement, where it is bound to the
 * session id; the overlays are then staged, given the keyboard and revealed. Timers and callbacks
 * can arrive after a session has ended, so the steps on the main thread check the session id or
 * the token again before they act. The endings here go through `close`, which undoes the binding,
 * the retry timer and the overlays before the service is idle again. The binding and the two
 * timers live in `Shell`, each under its own mutex.
 */
#include "app/src/capture/capture.hpp"

#include <condition_variable>
#include <exception>
#include <thread>

#include "app/src/capture/platform.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "core/src/recording.hpp"
#include "core/src/time.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::capture {

namespace log = pimo_capture_core::log;
namespace timeline = core::capture::timeline;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::capture";
constexpr std::uint32_t kBecameActive = 1;

core::capture::CaptureService& service(const Application& app) {
    return shell::managed::of(app).get<shell::AppState>().capture();
}

// A recording between Selecting and Finalizing keeps new captures out.
bool recording_busy(const Hooks& hooks) {
    // Without a recording service nothing can be in hand, so the answer is false.
    return hooks.recording && core::recording::is_in_hand(hooks.recording->snapshot().phase);
}

// The service is Idle again on every way out of a close once it began.
class FinishClose {
  public:
    // Construct it only after begin_close has accepted the session, as the destructor calls
    // finish_close unconditionally.
    FinishClose(core::capture::CaptureService& service, SessionId session)
        : service_(service), session_(session) {}
    ~FinishClose() { service_.finish_close(session_); }
    FinishClose(const FinishClose&) = delete;
    FinishClose& operator=(const FinishClose&) = delete;

  private:
    core::capture::CaptureService& service_;
    SessionId session_;
};

// A closed session whose overlay never showed: the keyboard goes back, and since the person
// pressed a key and saw nothing, a toast says the capture did not start.
void end_unshown(Application& app, SessionId session) {
    capture::platform::yield_focus(app, session.value);
    shell::platform::show_toast(app, "Couldn't start the capture", std::nullopt, false);
}

// The watchdog's verdict, on the main thread.
void judge(Application& app, SessionId session) {
    // The timer is not stopped when an overlay appears in time, so this also runs for healthy
    // sessions. It relies on begin_close refusing `Unrevealed` for them; `close` then answers
    // false and nothing is logged or shown.
    if (!close(app, session, CloseReason::Unrevealed))
        return;
    log::error(kTarget, "session {}: overlay never appeared; aborted", session);
    end_unshown(app, session);
}

}  // namespace

std::optional<FocusBinding> Shell::binding() const {
    std::lock_guard lock(mutex_);
    return binding_;
}

void Shell::set_binding(std::optional<FocusBinding> binding) {
    std::lock_guard lock(mutex_);
    binding_ = binding;
}

Shell& shell(const Application& app) {
    auto& states = shell::managed::of(app);
    if (!states.find<Shell>())
        states.manage(std::make_shared<Shell>());
    return states.get<Shell>();
}

void begin(Application& app, CaptureMode mode) {
    // Each refusal is logged: a press that shows nothing must say why somewhere.
    if (!shell::shutdown::accepts_work(app))
        return log::info(kTarget, "no capture: the program is quitting");
    if (auto open = service(app).active_session())
        return log::info(kTarget, "no capture: session {} is still open", open->id);
    const auto& hooks = shell(app).hooks;
    if (recording_busy(hooks))
        return log::info(kTarget, "no capture: a recording is in hand");
    timeline::begin("screenshot");
    // From here the token must end up either bound to a session or cancelled. The worker takes
    // over that duty; without a worker it is cancelled at once.
    auto reservation = shell::platform::adapter(app)->begin_capture();
    timeline::mark("admission");
    if (hooks.start_worker)
        hooks.start_worker(app, reservation.token, mode, reservation.exclude_own_windows);
    else
        shell::platform::adapter(app)->cancel_capture(reservation.token);
    shell::platform::adapter(app)->engage_capture(reservation.token);
    timeline::mark("engaged");
}

void begin_recording_selection(Application& app, core::recording::RecordingId recording,
                               CaptureMode mode, std::uint64_t token) {
    auto captured_at = core::time::local_now(core::time::SystemClock{});
    auto session = service(app).begin_recording(captured_at, recording, mode);
    if (session) {
        // The token goes along with the session: from here the announcement binds it, and this
        // function must not cancel it.
        announce(app, std::move(*session), token);
        return;
    }
    const auto& hooks = shell(app).hooks;
    // No session exists to close, so `close` cannot clean up: the token, the recording and its
    // published state are each undone here.
    shell::platform::adapter(app)->cancel_capture(token);
    if (hooks.recording)
        (void)hooks.recording->cancel(recording);
    if (hooks.publish_recording)
        hooks.publish_recording();
    log::error(kTarget, "recording selection failed: {}", session.error().display());
    if (session.error().kind() == core::Error::Kind::PermissionDenied && hooks.present_onboarding)
        hooks.present_onboarding();
}

void announce(Application& app, SessionInfo session, std::uint64_t token) {
    std::vector<core::geometry::Display> displays;
    for (const auto& frame : session.frames)
        displays.push_back(frame.display);
    // Comes before the announcement is queued, because announce_on_main skips a display whose
    // window does not exist yet.
    close_stale_overlays(app, std::move(displays));
    // The session is moved into the closure below, while the log and the watchdog still need its
    // id.
    auto id = session.id;
    auto scheduled = app.run_on_main_thread(
        [&app, session = std::move(session), token] { announce_on_main(app, session, token); });
    if (!scheduled)
        log::error(kTarget, "session {}: could not announce: {}", id, scheduled.error());
    // Armed even when the announcement could not be queued: the session is already open, and begin
    // refuses new captures until it is closed.
    spawn_watchdog(app, id);
    if (const auto& update = shell(app).hooks.update_tray)
        update();
}

namespace {

// How often, and how far apart, a presented overlay asks for the keyboard before the capture is
// given up: for up to 3 s, as a window manager on a busy machine can take that long to let go.
constexpr int kKeyboardAttempts = 30;
constexpr auto kKeyboardRetryDelay = std::chrono::milliseconds(100);

// The dim over an overlay that opens with nothing selected.
std::optional<DimColor> opening_dim(const SessionInfo& session) {
    // A screenshot or a region recording without a selection opens dimmed. A session that already
    // has a selection gets no dim, nor does a recording in another mode.
    if (!session.selection &&
        (!session.recording_mode || *session.recording_mode == CaptureMode::Region))
        return overlay_tokens();
    return std::nullopt;
}

}  // namespace

void announce_on_main(Application& app, const SessionInfo& session, std::uint64_t token) {
    timeline::mark("main");
    // The reservation may have been lost while the displays were being captured, so binding can
    // fail. It comes before any window is touched, which leaves nothing staged to take back.
    if (!shell::platform::adapter(app)->bind_capture(token, session.id.value)) {
        // The focus rules log why the reservation went; this names the session it ends.
        log::info(kTarget,
                  "session {}: closed before its overlay showed: the capture no longer "
                  "holds the keyboard",
                  session.id);
        (void)close(app, session.id, CloseReason::Cancelled);
        return;
    }
    // Must be set before present_overlays below, which does nothing without a binding.
    shell(app).set_binding(FocusBinding{token, session.id.value, false});
    for (const auto& frame : session.frames) {
        auto label = overlay_label(frame.display.id);
        if (!app.window(label))
            continue;
        // The frozen picture is in place before the map: a screen without a compositor shows
        // it at once, not a blank window until the keyboard comes.
        if (!session.recording)
            if (auto pixels = service(app).frame(session.id, frame.display.id))
                capture::platform::set_overlay_backdrop(app, label, std::move(pixels),
                                                        opening_dim(session));
        stage_overlay(app, label, session.id);
    }
    // A failure is only logged: the overlays are still presented, and the page's silence does not
    // stop the steps that follow.
    if (auto sent = ipc::emit(app, ipc::CaptureReady{session}); !sent)
        log::error(kTarget, "session {}: failed to announce: {}", session.id, sent.error());
    timeline::mark("announced");
    // Often too early, when the keyboard is not yet ours. The call then leaves `presented` false,
    // and on_lifecycle calls again once the application becomes active.
    present_overlays(app);
}

void stage_overlay(Application& app, std::string_view label, SessionId session) {
    if (!service(app).is_active(session))
        return;
    // The windows outlive a session, so the revealed state an earlier capture left is cleared
    // before this one is staged.
    capture::platform::set_overlay_revealed(app, label, false);
    auto window = shell::platform::native_window(app, label);
    if (!window) {
        log::error(kTarget, "failed to stage {}: {}", label, window.error());
        return;
    }
    shell::platform::adapter(app)->stage_overlay(*window);
}

void present_overlays(Application& app) {
    auto& state = shell(app);
    std::uint32_t bound = 0;
    {
        // The test and the setting of `presented` share one lock, so of two calls for the same
        // binding only one goes on. `presented` is set only once the keyboard is owned; an earlier
        // call changes nothing and can be repeated. The lock ends before the service and the
        // windows are used.
        std::lock_guard lock(state.mutex_);
        if (!state.binding_ || state.binding_->presented ||
            !shell::platform::adapter(app)->capture_owns_keyboard(state.binding_->session))
            return;
        state.binding_->presented = true;
        bound = state.binding_->session;
    }
    auto& capture = service(app);
    auto session = capture.active_session();
    // The binding and the service are read at different moments, so the ids are compared before
    // any overlay is marked.
    if (!session || session->id.value != bound)
        return;
    std::vector<std::string> labels;
    std::optional<std::string> revealing;
    for (const auto& frame : session->frames) {
        auto display = frame.display.id;
        auto label = overlay_label(display);
        if (!app.window(label))
            continue;
        if (session->recording)
            capture::platform::set_overlay_live_backdrop(app, label, opening_dim(*session));
        else if (!capture.frame(session->id, display))
            continue;
        // The answer has two levels: none leaves this overlay out, while a true value also picks
        // it to take the keyboard. Should several answer true, the last one is used.
        auto reveals = capture.mark_presented(session->id, display);
        if (!reveals)
            continue;
        if (*reveals)
            revealing = label;
        labels.push_back(std::move(label));
    }
    take_keyboard(app, session->id, std::move(labels), std::move(revealing), 0);
}

void take_keyboard(Application& app, SessionId session, std::vector<std::string> labels,
                   std::optional<std::string> revealing, int attempt) {
    // Checked on every try, since the session may have been closed while a retry waited in the
    // main thread's queue.
    if (!service(app).is_active(session))
        return;
    // Owning the keyboard comes first, and the overlay is asked to take focus only if that holds.
    // With no overlay to focus, ownership alone is enough.
    bool keyboard = shell::platform::adapter(app)->capture_owns_keyboard(session.value);
    if (!keyboard ||
        (revealing && !capture::platform::focus_overlay(app, *revealing, session.value))) {
        // A window manager still settling an earlier window's focus can take it back between
        // our focus and our look: a few more tries before the capture is given up.
        if (attempt + 1 < kKeyboardAttempts) {
            // Attempts count from 0: those from 0 to 28 arm another and attempt 29 gives up, which
            // makes 30 tries with 29 pauses of 100 ms, 2.9 s of waiting. The lists move into the
            // closure, so this call must return without using them again.
            shell(app).arm_keyboard_retry(
                kKeyboardRetryDelay,
                [&app, session, labels = std::move(labels), revealing = std::move(revealing),
                 attempt, alive = shell(app).lifetime()]() mutable {
                    auto scheduled = app.run_on_main_thread(
                        [&app, session, labels = std::move(labels),
                         revealing = std::move(revealing), attempt, alive]() mutable {
                            if (!alive.expired())
                                take_keyboard(app, session, std::move(labels), std::move(revealing),
                                              attempt + 1);
                        });
                    if (!scheduled)
                        log::error(kTarget, "session {}: keyboard retry could not run: {}", session,
                                   scheduled.error());
                });
            return;
        }
        log::warn(kTarget, "session {}: presentation refused for {}: {}", session,
                  revealing.value_or(labels.empty() ? std::string() : labels.front()),
                  "the overlay did not take the keyboard");
        (void)close(app, session, CloseReason::Cancelled);
        end_unshown(app, session);
        return;
    }
    // Reached only with the keyboard held, so a person never sees an overlay that ignores their
    // keys.
    for (const auto& label : labels)
        capture::platform::set_overlay_revealed(app, label, true);
}

void spawn_watchdog(Application& app, SessionId session) {
    auto& owner = shell(app);
    try {
        // The timer thread may use `app` directly because the shell joins it before it goes. The
        // work it queues has no such tie, hence the check of `alive` on the main thread.
        owner.arm_watchdog(owner.watchdog_delay, [&app, session, alive = owner.lifetime()] {
            auto scheduled = app.run_on_main_thread([&app, session, alive] {
                if (!alive.expired())
                    judge(app, session);
            });
            if (!scheduled)
                log::error(kTarget, "session {}: watchdog could not run: {}", session,
                           scheduled.error());
        });
    } catch (const std::exception&) {
        // Starting a thread can throw. The program ends here, since a session without a watchdog
        // could stay open unseen and block later captures.
        log::error(kTarget, "failed to spawn thread");
        std::terminate();
    }
}

namespace {

// A thread that runs `fire` once `delay` has passed, unless it is stopped first.
std::jthread after(std::chrono::milliseconds delay, std::function<void()> fire) {
    return std::jthread([delay, fire = std::move(fire)](std::stop_token stop) {
        std::mutex waiting;
        std::condition_variable_any woken;
        std::unique_lock held(waiting);
        // wait_for answers the predicate: true when a stop was requested, false when the delay ran
        // out, and only the latter fires. The stop token wakes the wait early, so joining a
        // waiting timer does not take the whole delay. A stop that comes once `fire` has begun
        // does not interrupt it.
        if (!woken.wait_for(held, stop, delay, [&stop] { return stop.stop_requested(); }))
            fire();
    });
}

}  // namespace

bool Shell::count_shown(SessionId session, std::size_t overlays) {
    if (shown_session_ != session) {
        shown_session_ = session;
        shown_ = 0;
    }
    // Equality makes this true once per session: with two overlays the calls answer false, true,
    // and false for a third. With `overlays` at 0 it is never true, as the count is at least 1
    // here.
    return ++shown_ == overlays;
}

void Shell::arm_watchdog(std::chrono::milliseconds delay, std::function<void()> fire) {
    std::lock_guard lock(watchdog_mutex_);
    // Assigning to a std::jthread that still has a thread stops and joins it, here with the mutex
    // held. `fire` must therefore never arm or disarm a timer itself, or the join would wait for
    // ever; it only queues work for the main thread.
    watchdog_ = after(delay, std::move(fire));
}

void Shell::arm_keyboard_retry(std::chrono::milliseconds delay, std::function<void()> fire) {
    std::lock_guard lock(watchdog_mutex_);
    keyboard_retry_ = after(delay, std::move(fire));
}

void Shell::disarm_keyboard_retry() {
    // Declared outside the locked block so that its destructor, which stops and joins the thread,
    // runs after the mutex is released.
    std::jthread pending;
    {
        std::lock_guard lock(watchdog_mutex_);
        pending = std::move(keyboard_retry_);
    }
}

bool close(Application& app, SessionId session, CloseReason reason) {
    auto& capture = service(app);
    // Read before the close begins, as the recording to cancel is found through this copy. It may
    // describe another session, so its id is compared below.
    auto active = capture.active_session();
    // The gate for repeated or late calls: when the service refuses, nothing below runs and no end
    // is announced.
    if (!capture.begin_close(session, reason))
        return false;
    auto& state = shell(app);
    {
        // Its scope sets the order: the cleanup inside runs while the service is still closing,
        // whereas the share release, the event and the tray update after the block find it idle.
        FinishClose finish(capture, session);
        if (active && active->id == session && active->recording &&
            reason != CloseReason::Finished) {
            if (state.hooks.recording)
                (void)state.hooks.recording->cancel(*active->recording);
            if (state.hooks.publish_recording)
                state.hooks.publish_recording();
        }
        // With the binding gone, a late loss of this token no longer matches in on_lifecycle, and
        // present_overlays has nothing to present.
        state.set_binding(std::nullopt);
        // This stops a try that is still waiting. One already queued on the main thread is turned
        // away by the is_active check in take_keyboard.
        state.disarm_keyboard_retry();
        hide_overlays(app);
        // Before the service is idle again: a next capture must not find them half restored.
        shell::platform::adapter(app)->restore_own_windows();
    }
    if (state.hooks.release_share)
        state.hooks.release_share(session);
    if (auto sent = ipc::emit(app, ipc::CaptureEnded{session}); !sent)
        log::error(kTarget, "session {}: failed to announce end: {}", session, sent.error());
    if (state.hooks.update_tray)
        state.hooks.update_tray();
    return true;
}

void close_for_system_settings(Application& app) {
    auto scheduled = app.run_on_main_thread([&app] {
        if (auto session = service(app).active_session())
            (void)close(app, session->id, CloseReason::Cancelled);
    });
    if (!scheduled)
        log::error(kTarget, "could not close the selection before opening System Settings: {}",
                   scheduled.error());
}

void close_on_quit(Application& app) {
    auto scheduled = app.run_on_main_thread([&app] {
        if (auto session = service(app).active_session()) {
            (void)close(app, session->id, CloseReason::Cancelled);
            capture::platform::yield_focus(app, session->id.value);
        }
    });
    if (!scheduled)
        log::error(kTarget, "shutdown selection cleanup failed: {}", scheduled.error());
}

void on_lifecycle(Application& app, std::uint32_t code, std::uint64_t token) {
    // Any other code is treated as the loss of the capture that holds `token`.
    if (code == kBecameActive) {
        present_overlays(app);
        return;
    }
    auto& state = shell(app);
    std::optional<std::uint32_t> bound;
    {
        // The token is compared so that a late callback cannot end a newer capture: with 8 bound,
        // a callback for 7 leaves `bound` empty. The session is copied out because `close` takes
        // this same mutex through set_binding, and calling it under the lock would deadlock.
        std::lock_guard lock(state.mutex_);
        if (state.binding_ && state.binding_->token == token)
            bound = state.binding_->session;
    }
    // Focus is not yielded: the native side has already let it go, and has logged why.
    if (bound && close(app, SessionId{*bound}, CloseReason::Cancelled))
        log::info(kTarget, "session {}: cancelled: the capture lost the keyboard", *bound);
}

pimo_framework::Result<void> focus_overlay(Application& app, std::string label, SessionId session) {
    // The result tells only whether the work was queued; a focus that fails later is not reported
    // to the caller.
    return app.run_on_main_thread([&app, label = std::move(label), session] {
        if (service(app).is_active(session))
            (void)capture::platform::focus_overlay(app, label, session.value);
    });
}

pimo_framework::Result<void> overlay_rendered(Application& app, std::string label,
                                              SessionId session) {
    timeline::mark("rendered");
    return app.run_on_main_thread([&app, label = std::move(label), session] {
        // A page can report after its session ended or a new one began; such a report must neither
        // show content nor be counted.
        auto active = service(app).active_session();
        if (!active || active->id != session)
            return;
        capture::platform::show_overlay_content(app, label);
        // The capture is on screen once every display's page shows, not the first one's.
        std::size_t overlays = 0;
        // Only displays with an open window are counted, as the others never report. With three
        // displays and one window missing, the second report finishes the timeline.
        for (const auto& frame : active->frames)
            overlays += app.window(overlay_label(frame.display.id)) ? 1 : 0;
        if (shell(app).count_shown(session, overlays))
            timeline::finish();
    });
}

}  // namespace pimo_capture_lib::capture
