// The quit gate: every way of quitting goes through it. It records that quitting has begun and
// why, lets the open editors answer first, refuses new work, closes the capture, ends a running
// recording, waits for every output in progress, installs a downloaded update, and only then lets
// the process exit or restart. Refused by an editor, or outputs still running after 130 s, or an
// update that will not install, and the application keeps running.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/src/error.hpp"
#include "core/src/recording.hpp"
#include "core/src/update.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::shutdown {

enum class Stage : std::uint8_t {
    Running,     // new work is accepted
    Leaving,     // the editors are asked to leave; new windows and captures are refused
    Finalizing,  // quitting for good: no new output either
    Finished,    // the exit request with code 0 passes
};

enum class QuitReason : std::uint8_t { Quit, Update };

inline constexpr std::chrono::milliseconds kPoll{50};
inline constexpr std::chrono::seconds kOutputDeadline{130};

// An output in progress (a save, an export, an upload): the gate waits until it is dropped.
class OutputGuard {
  public:
    // `counter` already counts this output.
    explicit OutputGuard(std::shared_ptr<std::atomic<std::size_t>> counter)
        : counter_(std::move(counter)) {}
    ~OutputGuard();
    OutputGuard(OutputGuard&& other) noexcept = default;
    OutputGuard& operator=(OutputGuard&& other) noexcept;
    OutputGuard(const OutputGuard&) = delete;
    OutputGuard& operator=(const OutputGuard&) = delete;

  private:
    std::shared_ptr<std::atomic<std::size_t>> counter_;
};

// The final wait's time; tests move it by hand.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now{};
    std::function<void(std::chrono::milliseconds)> sleep{};

    static Clock steady();
};

// What quitting reaches beyond the gate. A piece whose component has not landed stays empty
// and its part of the quit has nothing to do.
struct Steps {
    // Asks every open editor to leave; each answers through the leave handshake, which calls
    // `begin` or `cancel`. Empty: no editor can be open, and `begin` follows at once.
    std::function<void()> ask_editors_to_leave{};
    // Withdraws every pending leave request (the gate returns to Running on its own).
    std::function<void()> cancel_editor_leaves{};
    // Closes an active capture and yields its focus; handed to the main thread by its owner.
    std::function<void()> close_capture{};
    // Starts work on the blocking pool without waiting for it.
    std::function<void(std::function<void()>)> run_blocking{};
    pimo_capture_core::recording::RecordingService* recording = nullptr;
    // Stops a running recording and publishes its project.
    std::function<pimo_capture_core::Result<void>(pimo_capture_core::recording::RecordingId)>
        stop_recording{};
    pimo_capture_core::video_edit::VideoEditService* video = nullptr;
    pimo_capture_core::update::UpdateService* updates = nullptr;
    std::function<void()> exit{};     // the framework's exit with code 0
    std::function<void()> restart{};  // the framework's restart; does not return
    std::function<void(const std::string& title)> warn{};  // a warning toast without detail
    // Holds a logout off while outputs finish, where the desktop honours that; answers the
    // release. Empty: nothing to hold.
    std::function<std::function<void()>()> hold_logout{};
    Clock clock = Clock::steady();
};

// The managed gate.
class Shutdown {
  public:
    explicit Shutdown(Steps steps) : steps_(std::move(steps)) {}

    Stage stage() const;
    std::size_t outputs() const { return outputs_->load(); }

    // Only while Running.
    bool accepts_work() const;
    // Running and Leaving: a guard; Finalizing and Finished: `Cancelled`.
    std::expected<OutputGuard, pimo_capture_core::Error> begin_output();
    bool is_finished() const;

    // Running → Leaving, then the editors are asked; a quit already under way is left alone.
    void request_quit(QuitReason reason);
    // Back to Running from Leaving or Finalizing; a process already Finished stays finished.
    void cancel();
    // Leaving → Finalizing: closes the capture and starts `finalize` on the blocking pool.
    void begin();
    // The final wait, on the blocking pool: ends the recording, waits for outputs and the
    // export, then `install_and_restart`; past the deadline gives up and runs on.
    void finalize(QuitReason reason);
    // The last step of every quit.
    void install_and_restart(QuitReason reason);
    // Restart to Update: quits only with an update downloaded.
    void restart_to_update();

  private:
    void give_up(const std::string& log_line, const std::string& toast);

    Steps steps_;
    mutable std::mutex mutex_;  // guards the stage and the reason
    Stage stage_ = Stage::Running;
    QuitReason reason_ = QuitReason::Quit;
    std::shared_ptr<std::atomic<std::size_t>> outputs_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

// The gate of `app` (registered by set-up).
Shutdown& gate(const pimo_framework::application::Application& app);
bool accepts_work(const pimo_framework::application::Application& app);
std::expected<OutputGuard, pimo_capture_core::Error> begin_output(
    const pimo_framework::application::Application& app);
bool is_finished(const pimo_framework::application::Application& app);
void request_quit(const pimo_framework::application::Application& app, QuitReason reason);

}  // namespace pimo_capture_lib::shell::shutdown
