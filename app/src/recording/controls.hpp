// The recording feature's moving parts, apart from the running application: the controls and
// their bounded retries, the preparation of a chosen target, the countdown-and-health task, and
// the HUD's state text. What they reach outside the recording service comes in an `Environment`,
// which `recording.cpp` fills from the application and tests fill by hand.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/ipc/error.hpp"
#include "core/src/capture.hpp"
#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/options.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::recording {

namespace core = pimo_capture_core;
using core::recording::RecordingId;
using core::recording::RecordingPhase;
using core::recording::RecordingService;
using core::recording::RecordingSnapshot;

// What a HUD button, a command, the tray or a hotkey asks of a recording; the HUD's action codes.
enum class RecordingControl : std::uint8_t { Pause, Resume, Stop, Cancel, Dismiss };

// The variant's name, as the log prints it.
std::string_view name(RecordingControl control);
// Codes 0 to 4; none for any other.
std::optional<RecordingControl> control_of(std::uint32_t code);

// The area of the last recording prepared, for the HUD's border, and when the last recording
// started, for its listing in Recent. Any thread.
class RecordingUi {
  public:
    // Replaces the record; no bounds (a window) empties it.
    void remember(RecordingId id, std::optional<core::geometry::Rect> bounds);
    // The stored bounds when they belong to `id`.
    std::optional<core::geometry::Rect> bounds_for(RecordingId id) const;

    // Recording `id` started writing at `at` (wall clock).
    void started(RecordingId id, core::time::SysTime at);
    // When `id` started, if it is the recording last started.
    std::optional<core::time::SysTime> started_at(RecordingId id) const;

  private:
    struct Record {
        RecordingId id;
        core::geometry::Rect bounds;
    };
    struct Start {
        RecordingId id;
        core::time::SysTime at;
    };
    mutable std::mutex mutex_;  // guards `record_` and `start_`
    std::optional<Record> record_;
    std::optional<Start> start_;
};

// The compact text the native HUD reads: {"snapshot", "countdown", "bounds"}, in this order.
std::string hud_state_text(const RecordingSnapshot& snapshot, std::uint32_t countdown,
                           const std::optional<core::geometry::Rect>& bounds);

// What the controls and the start task reach beyond the recording service. Each member may be
// called from any thread.
struct Environment {
    RecordingService* service = nullptr;
    // Serialises a dismissal with the start of a recording selection.
    std::mutex* transition_lock = nullptr;
    // Publishes the state to the pages, the HUD and the tray with this countdown value.
    std::function<void(std::uint32_t countdown)> publish;
    // The warning toast.
    std::function<void(std::string title, std::optional<std::string> detail)> warn;
    // Notes that recording `id` has started writing, now.
    std::function<void(RecordingId id)> note_start;
    // Lists the finished recording `id` in Recent.
    std::function<void(const std::string& path, RecordingId id)> list_recent;
    // Opens a finished recording in the video editor.
    std::function<void(const std::string& path)> open_editor;
    // After a cancel: closes the recording selection of `id` if it is the active session.
    std::function<void(RecordingId id)> close_selection;
    // After a cancel: ends the countdown of `id` at once rather than at its next second.
    std::function<void(RecordingId id)> end_start_task;
    // Runs a control on the blocking pool without waiting for it.
    std::function<void(RecordingId id, RecordingControl control)> spawn_control;
    // The 25 ms pause between two busy answers.
    std::function<void(std::chrono::nanoseconds)> sleep;
};

inline constexpr int kControlAttempts = 80;
inline constexpr std::chrono::milliseconds kControlRetryDelay{25};

// Pause, resume and stop with the bounded retry while the service answers busy; blocking.
core::Result<void> pause_blocking(const Environment& env, RecordingId id);
core::Result<void> resume_blocking(const Environment& env, RecordingId id);
core::Result<void> stop_blocking(const Environment& env, RecordingId id);
// Stops, publishing once the recording is Finalizing, then lists the finished project in Recent
// with its recorded time.
core::Result<void> stop(const Environment& env, RecordingId id);
// After a failed pause, resume or health check: lists the recording `id` in Recent when it was
// kept up to its failure.
void list_kept(const Environment& env, RecordingId id);
// After a successful Stop: under the transition lock, a Completed recording `id` with a path is
// dismissed and opened in the editor; anything else is left alone.
void dismiss(const Environment& env, RecordingId id);

// The control body: a stale id does nothing; otherwise the control runs, a failure is logged and
// toasted, and the state is published.
void control_on_worker(const Environment& env, RecordingId id, RecordingControl control);

// `finish_recording`: Cancel in Selecting or Countdown, Stop in Recording or Paused, started and
// not awaited; `sessionEnded` for another recording, `busy` in any other phase.
std::expected<void, ipc::IpcError> finish(const Environment& env, RecordingId id);

// What the tray's recording entry and the toggle-recording hotkey do in a phase.
enum class ToggleAction { SelectRecorder, Cancel, Stop, Nothing };
ToggleAction toggle_action(RecordingPhase phase);

// ---- Preparation ----

// What `prepare` hands to the main thread.
struct HandOver {
    std::filesystem::path output;
    core::capture::SessionId session;
    RecordingId recording;
    std::uint32_t countdown_s = 0;
};

struct Preparation {
    core::capture::CaptureService* capture = nullptr;
    RecordingService* service = nullptr;
    RecordingUi* ui = nullptr;
    // The microphones and their permission (only read when a microphone is chosen).
    std::function<core::Result<core::recording::audio::RecordingAudioInputs>()> audio_inputs;
    // The save folder of the settings.
    std::function<core::Result<std::filesystem::path>()> save_folder;
    std::function<std::string()> file_name_pattern;
    std::function<core::time::ZonedTime()> now;
    // Schedules `start_on_main`; a failure is the framework's text.
    std::function<std::expected<void, std::string>(HandOver)> schedule;
    std::function<void(std::uint32_t countdown)> publish;
};

// Checks the session, target and audio choice, makes "Videos" and checks that a file can be made
// there, names the movie, moves the recording to Countdown, remembers its area and schedules the
// main thread's part. Blocking.
core::Result<void> prepare(const Preparation& with, core::capture::SessionId session,
                           const core::recording::RecordingTarget& target,
                           core::recording::options::RecordingOptions options);

// ---- The start task ----

// The task's clock: absolute deadlines on a monotonic clock.
class Pacer {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Pacer() = default;
    virtual time_point now() = 0;
    // True at `deadline`; false, and so at every later call, once interrupted: the task ends.
    virtual asio::awaitable<bool> sleep_until(time_point deadline) = 0;
    // Any thread.
    virtual void interrupt() = 0;
};

// The steady clock, waiting on the task runtime's timers; the runtime's shutdown interrupts it.
std::shared_ptr<Pacer> steady_pacer(shell::tasks::TaskRuntime& tasks);

// The pacer of the latest start task, so that a cancel can end its countdown. Any thread.
class StartTasks {
  public:
    void track(RecordingId id, std::weak_ptr<Pacer> pacer);
    // Interrupts the task of `id`, if it is the one tracked and still runs.
    void end(RecordingId id);

  private:
    std::mutex mutex_;  // guards `id_` and `pacer_`
    RecordingId id_;
    std::weak_ptr<Pacer> pacer_;
};

// Counts down (publishing N … 0 on deadlines one second apart), starts the recording on the
// blocking pool, then checks its health about once a second while it is under way. Ends quietly
// once the recording is another or has left the phases it expects, when its pacer is interrupted,
// or when the runtime shuts down.
asio::awaitable<void> run(shell::tasks::TaskRuntime& tasks, std::shared_ptr<const Environment> env,
                          std::shared_ptr<Pacer> pacer, RecordingId id,
                          std::filesystem::path output, std::uint32_t countdown_s);

}  // namespace pimo_capture_lib::recording
