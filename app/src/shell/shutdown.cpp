/*
 * Drives a quit through its stages, with `stage_` and `reason_` touched only under `mutex_`.
 * `request_quit` claims the quit, `begin` hands `finalize` to the blocking pool, and `finalize`
 * polls the recording, the export and the output count until `install_and_restart` can end the
 * process. The steps are called with the mutex released, because some come back into the gate, as
 * an editor's answer does through `begin` or `cancel`. A quit that cannot complete goes through
 * `give_up`, which reopens the gate.
 */
#include "app/src/shell/shutdown.hpp"

#include <thread>
#include <variant>

#include "app/src/shell/managed.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::shutdown {

namespace log = pimo_capture_core::log;
using pimo_capture_core::recording::RecordingPhase;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::shutdown";

}  // namespace

OutputGuard::~OutputGuard() {
    // A moved-from guard holds no counter, so one output is subtracted once however often its
    // guard moves.
    if (counter_)
        counter_->fetch_sub(1);
}

OutputGuard& OutputGuard::operator=(OutputGuard&& other) noexcept {
    if (this != &other) {
        // The output held so far is given back first; otherwise the count would stay above 0 and
        // hold up `finalize` until its deadline.
        if (counter_)
            counter_->fetch_sub(1);
        counter_ = std::move(other.counter_);
    }
    return *this;
}

Clock Clock::steady() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

Stage Shutdown::stage() const {
    std::lock_guard lock(mutex_);
    return stage_;
}

bool Shutdown::accepts_work() const {
    return stage() == Stage::Running;
}

std::expected<OutputGuard, pimo_capture_core::Error> Shutdown::begin_output() {
    // Checked and counted under one lock, so `stage()` cannot be used here: it would lock the same
    // mutex again.
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::Finalizing || stage_ == Stage::Finished)
        return std::unexpected(pimo_capture_core::Error::cancelled());
    // Counted under the lock, so the final wait never reads 0 between the check and the count.
    outputs_->fetch_add(1);
    return OutputGuard(outputs_);
}

bool Shutdown::is_finished() const {
    return stage() == Stage::Finished;
}

void Shutdown::request_quit(QuitReason reason) {
    {
        std::lock_guard lock(mutex_);
        // A later request is dropped together with its reason: Quit followed by Update stays a
        // Quit.
        if (stage_ != Stage::Running)
            return;
        stage_ = Stage::Leaving;
        reason_ = reason;
    }
    log::info(kTarget, "quit requested");
    if (steps_.ask_editors_to_leave)
        steps_.ask_editors_to_leave();
    else
        begin();
}

void Shutdown::cancel() {
    std::lock_guard lock(mutex_);
    // A finished gate has let the exit through; running again would revive a process that is
    // already ending.
    if (stage_ != Stage::Finished)
        stage_ = Stage::Running;
}

void Shutdown::begin() {
    QuitReason reason;
    {
        std::lock_guard lock(mutex_);
        // Only the first answer after a request gets through; a repeated one, or one that follows
        // `cancel`, does nothing.
        if (stage_ != Stage::Leaving)
            return;
        stage_ = Stage::Finalizing;
        // Copied under the lock, since after a `cancel` a new request may overwrite `reason_`
        // while this quit's work still runs.
        reason = reason_;
    }
    if (steps_.close_capture)
        steps_.close_capture();
    auto work = [this, reason] { finalize(reason); };
    // Without a pool the whole final wait runs on the caller's thread, and `begin` returns only
    // when it is over.
    if (steps_.run_blocking)
        steps_.run_blocking(std::move(work));
    else
        work();
}

void Shutdown::finalize(QuitReason reason) {
    // One deadline covers ending the recording and waiting for outputs: at 50 ms a pause, 130 s
    // leaves room for about 2600 polls.
    const auto deadline = steps_.clock.now() + kOutputDeadline;
    std::function<void()> release_logout;
    auto release = [&] {
        // The exchange empties the holder, so the logout hold is released at most once, and not at
        // all if none was taken.
        if (release_logout)
            std::exchange(release_logout, {})();
    };
    for (;;) {
        auto snapshot = steps_.recording ? steps_.recording->snapshot()
                                         : pimo_capture_core::recording::RecordingSnapshot{};
        // Cleared when a cancel or stop succeeds, so that the new phase is read at once instead of
        // after a pause.
        bool wait = true;
        switch (snapshot.phase) {
            case RecordingPhase::Idle:
            case RecordingPhase::Completed:
            case RecordingPhase::Failed: {
                bool exporting =
                    steps_.video && steps_.video->snapshot().phase ==
                                        pimo_capture_core::video_edit::VideoExportPhase::Exporting;
                if (outputs_->load() == 0 && !exporting) {
                    release();
                    install_and_restart(reason);
                    return;
                }
                // Taken in the first round that finds output pending and kept for the later ones.
                if (!release_logout && steps_.hold_logout)
                    release_logout = steps_.hold_logout();
                break;
            }
            case RecordingPhase::Selecting:
            case RecordingPhase::Countdown:
                wait = !steps_.recording->cancel(snapshot.id).has_value();
                break;
            case RecordingPhase::Recording:
            case RecordingPhase::Paused: {
                // With no way to stop it, a running recording counts as a failed stop: each round
                // tries again until the deadline, and the application then stays open rather than
                // exit over the recording.
                auto stopped = steps_.stop_recording
                                   ? steps_.stop_recording(snapshot.id)
                                   : pimo_capture_core::Result<void>(
                                         std::unexpected(pimo_capture_core::Error::platform(
                                             "no recording stop is available")));
                wait = !stopped.has_value();
                if (!stopped)
                    log::error(kTarget, "finalize before quit failed: {}", stopped.error());
                break;
            }
            // Phases in passing are left to settle, and a later round acts on what they become.
            case RecordingPhase::Starting:
            case RecordingPhase::Pausing:
            case RecordingPhase::Resuming:
            case RecordingPhase::Finalizing:
                break;
        }
        // Tested after the phase is handled, so outputs that finish just at the deadline still let
        // the quit through.
        if (steps_.clock.now() >= deadline) {
            release();
            give_up("quit deferred: native output has not finished", "A video is still saving");
            return;
        }
        if (wait)
            steps_.clock.sleep(kPoll);
    }
}

void Shutdown::install_and_restart(QuitReason reason) {
    // Tried for a plain Quit too, where the result does not matter; an Update goes on only if the
    // result holds a string.
    auto result =
        steps_.updates ? steps_.updates->install() : pimo_capture_core::update::InstallResult{};
    const bool installed = std::holds_alternative<std::string>(result);
    if (reason == QuitReason::Quit || installed) {
        {
            // Finished comes before the exit or restart, because the exit request passes only in
            // that stage and `cancel` can no longer undo it.
            std::lock_guard lock(mutex_);
            stage_ = Stage::Finished;
        }
        if (reason == QuitReason::Update) {
            if (steps_.restart)
                steps_.restart();
        } else if (steps_.exit) {
            steps_.exit();
        }
        return;
    }
    give_up("the update was not installed before the restart", "Couldn't install the update");
}

void Shutdown::restart_to_update() {
    using namespace pimo_capture_core::update;
    auto phase = steps_.updates ? steps_.updates->snapshot().phase : UpdatePhase{};
    if (std::holds_alternative<phase::Ready>(phase) ||
        std::holds_alternative<phase::Installed>(phase)) {
        request_quit(QuitReason::Update);
        return;
    }
    log::warn(kTarget, "Restart to Update without a downloaded update");
}

void Shutdown::give_up(const std::string& log_line, const std::string& toast) {
    // Old leave requests are withdrawn before the gate reopens, so none is left over when the next
    // quit can start.
    if (steps_.cancel_editor_leaves)
        steps_.cancel_editor_leaves();
    cancel();
    log::error(kTarget, "{}", log_line);
    if (steps_.warn)
        steps_.warn(toast);
}

Shutdown& gate(const pimo_framework::application::Application& app) {
    return shell::managed::of(app).get<Shutdown>();
}

bool accepts_work(const pimo_framework::application::Application& app) {
    return gate(app).accepts_work();
}

std::expected<OutputGuard, pimo_capture_core::Error> begin_output(
    const pimo_framework::application::Application& app) {
    return gate(app).begin_output();
}

bool is_finished(const pimo_framework::application::Application& app) {
    return gate(app).is_finished();
}

void request_quit(const pimo_framework::application::Application& app, QuitReason reason) {
    gate(app).request_quit(reason);
}

}  // namespace pimo_capture_lib::shell::shutdown
