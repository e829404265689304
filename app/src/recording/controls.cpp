/*
 * Carries a recording from a chosen target to its listing in Recent. `prepare` validates the
 * request, selects the recording in the service and schedules the hand-over; `run` counts down,
 * starts it and watches its health; the controls pause, resume, stop, cancel or dismiss it from
 * worker threads. The service's snapshot is the shared truth: code that has waited reads it again
 * and compares the recording id and phase before acting, so work for an older recording falls
 * away. State changes are shown by calling `publish`, with zero outside the countdown.
 */
#include "app/src/recording/controls.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/src/recording/project.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/file_name.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/recording/selection.hpp"

namespace pimo_capture_lib::recording {

namespace log = core::log;
namespace json = core::json;
using Kind = core::Error::Kind;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recording";

// The HUD's record on the wire; private to this text.
struct HudState {
    RecordingSnapshot snapshot;
    std::uint32_t countdown = 0;
    std::optional<core::geometry::Rect> bounds;
};

void json_form(json::Record<HudState>& form) {
    form.type("RecordingHudState", kTarget);
    form.field("snapshot", &HudState::snapshot);
    form.field("countdown", &HudState::countdown);
    form.field("bounds", &HudState::bounds);
}

}  // namespace

std::string_view name(RecordingControl control) {
    switch (control) {
        case RecordingControl::Pause:
            return "Pause";
        case RecordingControl::Resume:
            return "Resume";
        case RecordingControl::Stop:
            return "Stop";
        case RecordingControl::Cancel:
            return "Cancel";
        case RecordingControl::Dismiss:
            return "Dismiss";
    }
    // Reached only by a value outside the enumeration, as the switch covers every enumerator.
    return "?";
}

// The test relies on the enumerators running from 0 without gaps with Dismiss last: 4 gives
// Dismiss and 5 gives none. A control added after Dismiss has to take its place in this
// comparison.
std::optional<RecordingControl> control_of(std::uint32_t code) {
    if (code > static_cast<std::uint32_t>(RecordingControl::Dismiss))
        return std::nullopt;
    return static_cast<RecordingControl>(code);
}

void RecordingUi::remember(RecordingId id, std::optional<core::geometry::Rect> bounds) {
    std::lock_guard lock(mutex_);
    if (bounds)
        record_ = Record{id, *bounds};
    else
        record_.reset();
}

// Comparing the id keeps the area of an earlier recording from being handed out for a later one.
std::optional<core::geometry::Rect> RecordingUi::bounds_for(RecordingId id) const {
    std::lock_guard lock(mutex_);
    if (record_ && record_->id == id)
        return record_->bounds;
    return std::nullopt;
}

void RecordingUi::started(RecordingId id, core::time::SysTime at) {
    std::lock_guard lock(mutex_);
    start_ = Start{id, at};
}

std::optional<core::time::SysTime> RecordingUi::started_at(RecordingId id) const {
    std::lock_guard lock(mutex_);
    if (start_ && start_->id == id)
        return start_->at;
    return std::nullopt;
}

// Answers an empty string when the record cannot be written, so a reader must be ready for one.
std::string hud_state_text(const RecordingSnapshot& snapshot, std::uint32_t countdown,
                           const std::optional<core::geometry::Rect>& bounds) {
    auto text = json::write(HudState{snapshot, countdown, bounds});
    // Every field has a total writer; only a non-finite bound could refuse, and the core keeps
    // regions finite.
    return text ? std::move(*text) : std::string();
}

// ---- Controls ----

namespace {

// True while the service is between two steady phases, when a busy answer means that some change
// is already being carried out.
bool settled(RecordingPhase phase) {
    return phase == RecordingPhase::Starting || phase == RecordingPhase::Pausing ||
           phase == RecordingPhase::Resuming || phase == RecordingPhase::Finalizing;
}

// Runs `op` until it answers something other than busy, at most `kControlAttempts` times. A busy
// answer is success when the recording has moved on: another id, a transition under way, or for
// a Stop the same recording already Completed or dismissed to Idle (a second click of Stop).
template <typename Op>
core::Result<void> with_retry(const Environment& env, RecordingId id, bool is_stop, Op op) {
    // The pause falls between attempts only: 80 attempts make 79 pauses of 25 ms, so a service
    // that stays busy is given up after about 1975 ms plus the time of the calls, and its last
    // busy error is returned.
    for (int attempt = 1;; ++attempt) {
        core::Result<void> done = op();
        if (done || done.error().kind() != Kind::CaptureInProgress)
            return done;
        // Read after the busy answer, since the phase may have changed while `op` ran.
        auto now = env.service->snapshot();
        if (now.id != id || settled(now.phase))
            return {};
        if (is_stop &&
            (now.phase == RecordingPhase::Completed || now.phase == RecordingPhase::Idle))
            return {};
        if (attempt == kControlAttempts)
            return done;
        env.sleep(kControlRetryDelay);
    }
}

}  // namespace

core::Result<void> pause_blocking(const Environment& env, RecordingId id) {
    return with_retry(env, id, false, [&] { return env.service->pause(id); });
}

core::Result<void> resume_blocking(const Environment& env, RecordingId id) {
    return with_retry(env, id, false, [&] { return env.service->resume(id); });
}

core::Result<void> stop_blocking(const Environment& env, RecordingId id) {
    // Retries the free function `stop`, not the bare service call, so the attempt that succeeds
    // also lists the project. A busy answer counted as success lists nothing here.
    return with_retry(env, id, true, [&] { return stop(env, id); });
}

core::Result<void> stop(const Environment& env, RecordingId id) {
    // The HUD says "Saving…" while the engine finishes and the project is packed.
    auto stopped = env.service->stop(id, [&env] {
        if (env.publish)
            env.publish(0);
    });
    if (!stopped)
        return std::unexpected(std::move(stopped.error()));
    if (env.list_recent)
        env.list_recent(*stopped, id);
    return {};
}

void list_kept(const Environment& env, RecordingId id) {
    // The snapshot must still be of `id`, Failed and with a path; a failure that left no file is
    // therefore not listed.
    auto now = env.service->snapshot();
    if (now.id == id && now.phase == RecordingPhase::Failed && now.path && env.list_recent)
        env.list_recent(*now.path, id);
}

void dismiss(const Environment& env, RecordingId id) {
    // Taken before the snapshot, so no recording selection can start between the check of the
    // phase and the dismissal.
    std::lock_guard transition(*env.transition_lock);
    auto now = env.service->snapshot();
    if (!now.path || now.id != id || now.phase != RecordingPhase::Completed)
        return;
    // The editor opens only if the service accepted the dismissal. The path comes from the
    // snapshot taken before it.
    if (env.service->dismiss(id) && env.open_editor)
        env.open_editor(*now.path);
}

void control_on_worker(const Environment& env, RecordingId id, RecordingControl control) {
    std::unique_lock<std::mutex> transition;
    // Only Dismiss locks here. Stop reaches `dismiss`, which takes the same non-recursive mutex
    // itself, so holding it for Stop would deadlock.
    if (control == RecordingControl::Dismiss)
        transition = std::unique_lock(*env.transition_lock);
    // Checked after any wait for the lock, during which another recording may have taken over.
    if (env.service->snapshot().id != id)
        return;
    core::Result<void> done;
    switch (control) {
        case RecordingControl::Pause:
            done = pause_blocking(env, id);
            if (!done)
                list_kept(env, id);
            break;
        case RecordingControl::Resume:
            done = resume_blocking(env, id);
            if (!done)
                list_kept(env, id);
            break;
        case RecordingControl::Stop:
            done = stop_blocking(env, id);
            // A Stop may count as done while another one is still finalizing; `dismiss` looks at
            // the phase again and then leaves the recording alone.
            if (done)
                dismiss(env, id);
            break;
        case RecordingControl::Cancel:
            done = env.service->cancel(id);
            // The countdown and the selection are ended only after the service accepted the
            // cancel, so a refused cancel leaves both running.
            if (done && env.end_start_task)
                env.end_start_task(id);
            if (done && env.close_selection)
                env.close_selection(id);
            break;
        case RecordingControl::Dismiss:
            done = env.service->dismiss(id);
            break;
    }
    if (!done) {
        log::error(kTarget, "recording control {} failed: {}", name(control), done.error());
        if (env.warn)
            env.warn("Couldn't complete recording action", done.error().display());
    }
    // Published after failures too, so the views show the phase the recording is really in.
    if (env.publish)
        env.publish(0);
}

// The answer says only that a control was started. The phase may change before the worker runs,
// and the outcome is then reported by `control_on_worker`.
std::expected<void, ipc::IpcError> finish(const Environment& env, RecordingId id) {
    auto now = env.service->snapshot();
    if (now.id != id)
        return std::unexpected(ipc::IpcError::session_ended());
    switch (now.phase) {
        case RecordingPhase::Selecting:
        case RecordingPhase::Countdown:
            env.spawn_control(id, RecordingControl::Cancel);
            return {};
        case RecordingPhase::Recording:
        case RecordingPhase::Paused:
            env.spawn_control(id, RecordingControl::Stop);
            return {};
        default:
            return std::unexpected(ipc::IpcError::busy());
    }
}

ToggleAction toggle_action(RecordingPhase phase) {
    switch (phase) {
        case RecordingPhase::Idle:
        case RecordingPhase::Completed:
        case RecordingPhase::Failed:
            return ToggleAction::SelectRecorder;
        case RecordingPhase::Selecting:
        case RecordingPhase::Countdown:
            return ToggleAction::Cancel;
        case RecordingPhase::Recording:
        case RecordingPhase::Paused:
            return ToggleAction::Stop;
        // Starting, Pausing, Resuming and Finalizing come here: a press during a transition is
        // ignored.
        default:
            return ToggleAction::Nothing;
    }
}

// ---- Preparation ----

namespace {

// Why no file can be made in `folder`, as Stop will need to save the recording there; none when
// one can.
std::optional<std::string> unwritable(const std::filesystem::path& folder) {
    std::string probe = (folder / ".pimo-capture-XXXXXX").string();
    // Replaces the X's in `probe` with the name it made, which is why the buffer is writable and
    // the same string is unlinked below.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::error_code(errno, std::generic_category()).message();
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
}

}  // namespace

// Checks that can refuse come before `select`, so a refusal up to there leaves the service
// untouched. After it only the scheduling can fail, and that failure takes the selection back.
core::Result<void> prepare(const Preparation& with, core::capture::SessionId session,
                           const core::recording::RecordingTarget& target,
                           core::recording::options::RecordingOptions options) {
    auto active = with.capture->active_session();
    if (!active || active->id != session)
        return std::unexpected(core::Error::session_ended());
    auto resolved = core::recording::selection::resolve_selection(*active, target);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    if (auto form = options.audio.validate(); !form)
        return form;
    // With the microphone off the inputs are not read, so missing access to one cannot block a
    // silent recording.
    if (!std::holds_alternative<core::recording::audio::MicrophoneOff>(options.audio.microphone)) {
        auto inputs = with.audio_inputs();
        if (!inputs)
            return std::unexpected(std::move(inputs.error()));
        if (auto fits = options.audio.validate_inputs(*inputs); !fits)
            return fits;
    }
    auto save_folder = with.save_folder();
    if (!save_folder)
        return std::unexpected(std::move(save_folder.error()));
    const auto videos = *save_folder / "Videos";
    std::error_code made;
    std::filesystem::create_directories(videos, made);
    if (made)
        return std::unexpected(core::Error::platform(made.message()));
    // Found now rather than once the recording is over.
    if (auto refused = unwritable(videos))
        return std::unexpected(core::Error::platform(
            fmt::format("Recordings can't be saved in {}: {}. Choose another save folder in "
                        "Settings.",
                        videos.string(), *refused)));
    auto stem = core::file_name::render_or_default(with.file_name_pattern(), with.now(),
                                                   std::string("Recording"));
    const auto output = videos / free_file_name(videos, stem, "mp4");
    // Copied out now because `options` is moved into `select` on the next line.
    const auto countdown = options.countdown_seconds;
    if (auto selected = with.service->select(resolved->recording, target, std::move(options));
        !selected)
        return selected;
    with.ui->remember(resolved->recording, resolved->bounds);
    auto scheduled = with.schedule({output, session, resolved->recording, countdown});
    // Without the hand-over nothing would start the countdown, so the selection is cancelled and
    // the views are told.
    if (!scheduled) {
        (void)with.service->cancel(resolved->recording);
        with.publish(0);
        return std::unexpected(core::Error::platform(scheduled.error()));
    }
    return {};
}

// ---- The start task ----

namespace {

class SteadyPacer final : public Pacer {
  public:
    explicit SteadyPacer(shell::tasks::TaskRuntime& tasks) : sleeper_(tasks) {}
    time_point now() override { return std::chrono::steady_clock::now(); }
    asio::awaitable<bool> sleep_until(time_point deadline) override {
        co_return co_await sleeper_.until(deadline);
    }
    void interrupt() override { sleeper_.interrupt(); }

  private:
    shell::tasks::Sleeper sleeper_;
};

}  // namespace

std::shared_ptr<Pacer> steady_pacer(shell::tasks::TaskRuntime& tasks) {
    return std::make_shared<SteadyPacer>(tasks);
}

void StartTasks::track(RecordingId id, std::weak_ptr<Pacer> pacer) {
    std::lock_guard lock(mutex_);
    // Only the latest task is kept; tracking a new one replaces the id and pacer together. The
    // weak pointer does not keep a finished task's pacer alive.
    id_ = id;
    pacer_ = std::move(pacer);
}

void StartTasks::end(RecordingId id) {
    std::shared_ptr<Pacer> pacer;
    {
        std::lock_guard lock(mutex_);
        if (id_ == id)
            pacer = pacer_.lock();
    }
    // Interrupted outside the lock, so the pacer's own work never runs under `mutex_`. The shared
    // pointer keeps it alive meanwhile.
    if (pacer)
        pacer->interrupt();
}

// The pointers, the id and the path are taken by value so that the coroutine's frame owns them
// across its waits; `tasks` is a reference and must outlive the task.
asio::awaitable<void> run(shell::tasks::TaskRuntime& tasks, std::shared_ptr<const Environment> env,
                          std::shared_ptr<Pacer> pacer, RecordingId id,
                          std::filesystem::path output, std::uint32_t countdown_s) {
    const auto began = pacer->now();
    for (std::uint32_t k = 0;; ++k) {
        if (k > 0) {
            // Deadlines count from `began`, so late wake-ups do not add up. A countdown of 3
            // publishes 3, 2, 1 and 0 at 0, 1, 2 and 3 seconds; one of 0 publishes 0 and starts at
            // once.
            const bool reached = co_await pacer->sleep_until(began + std::chrono::seconds(k));
            if (!reached)
                co_return;
        }
        // Checked after each wait and before publishing, so a cancelled countdown shows no further
        // number.
        auto now = env->service->snapshot();
        if (now.id != id || now.phase != RecordingPhase::Countdown)
            co_return;
        env->publish(countdown_s - k);
        if (k == countdown_s)
            break;
    }
    // Named first: no temporary lives across the suspension.
    std::string start_task = "recording start";
    auto start = [env, id, output] { return env->service->start(id, output); };
    auto started = co_await tasks.blocking(std::move(start_task), std::move(start));
    if (!started && tasks.stopping())
        co_return;  // the program is quitting: nothing is left to tell
    // Folds a task that failed to run and a start the service refused into one error, handled
    // alike below.
    core::Result<void> outcome =
        started ? std::move(*started)
                : core::Result<void>(std::unexpected(core::Error::platform(started.error().text)));
    if (!outcome) {
        log::error(kTarget, "recording start failed: {}", outcome.error());
        env->publish(0);
        co_return;
    }
    // The start time is noted only after a successful start and before the publish, so it is in
    // place when the views learn of the recording.
    if (env->note_start)
        env->note_start(id);
    env->publish(0);
    for (;;) {
        // Measured from now, not from a fixed beginning, so a slow check delays the next one
        // instead of causing a burst.
        const bool reached = co_await pacer->sleep_until(pacer->now() + std::chrono::seconds(1));
        if (!reached)
            co_return;
        auto now = env->service->snapshot();
        if (now.id != id || !core::recording::is_in_hand(now.phase))
            co_return;
        std::string health_task = "recording health";
        auto check = [env] { return env->service->check_health(); };
        auto healthy = co_await tasks.blocking(std::move(health_task), std::move(check));
        if (!healthy && tasks.stopping())
            co_return;
        // A check that could not run says nothing about the recording and is only logged; a check
        // that failed also lists what was kept. Neither ends the loop: the next pass does, once
        // the phase is no longer in hand.
        if (!healthy) {
            log::error(kTarget, "recording health failed: {}", healthy.error().text);
        } else if (!*healthy) {
            log::error(kTarget, "recording health failed: {}", healthy->error());
            list_kept(*env, id);
        }
        env->publish(0);
    }
}

}  // namespace pimo_capture_lib::recording
