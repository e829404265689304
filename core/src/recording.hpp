// The one screen recording the application can have at a time: what it captures, where it stands,
// the snapshot the pages, the HUD and the tray show of it, and `RecordingService`, the state
// machine that walks it from choosing a target to the written file through the `Recorder` port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/recording/options.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core::ports {
class Recorder;
}

namespace pimo_capture_core::recording {

// An area of one display.
struct RegionTarget {
    geometry::DisplayId display;
    /// Coordinates local to the display, in logical points.
    geometry::Rect rect;
    bool operator==(const RegionTarget&) const = default;
};
struct DisplayTarget {
    geometry::DisplayId display;
    bool operator==(const DisplayTarget&) const = default;
};
// One window of another application.
struct WindowTarget {
    window::WindowId window;
    bool operator==(const WindowTarget&) const = default;
};

// What a recording captures; tagged by "kind" in JSON.
struct RecordingTarget : std::variant<RegionTarget, DisplayTarget, WindowTarget> {
    using Region = RegionTarget;
    using Display = DisplayTarget;
    using Window = WindowTarget;
    using variant::variant;
};

// Where the recording stands. `Selecting` to `Finalizing` count as a recording in hand.
enum class RecordingPhase : std::uint8_t {
    Idle,
    Selecting,
    Countdown,
    Starting,
    Recording,
    Pausing,
    Paused,
    Resuming,
    Finalizing,
    Completed,
    Failed,
};

// Whether the phase holds a recording in hand (`Selecting` to `Finalizing`): no new recording
// number is issued then, and callers keep other captures out.
bool is_in_hand(RecordingPhase phase);

// The shape of a region to record, in local points of its display: finite, its origin at 0 or
// more, each side at least 2 ("invalid recording region").
Result<void> validate_region(const geometry::Rect& rect);

struct RecordingSnapshot {
    // Grows with every snapshot taken; a page keeps the highest it has seen.
    std::uint32_t revision = 0;
    RecordingId id;
    RecordingPhase phase = RecordingPhase::Idle;
    // Recorded time, pauses excluded; stops at 4,294,967,295.
    std::uint32_t elapsed_ms = 0;
    // The written file, in `Completed`; in `Failed` when the recording's finished part was kept.
    std::optional<std::string> path;
    /// Why the recording failed; the segments finished before it are kept.
    std::optional<std::string> error;
    bool operator==(const RecordingSnapshot&) const = default;
};

void json_form(json::Variant<RecordingTarget>& form);
void json_form(json::Enum<RecordingPhase>& form);
// "path" and "error" are always written, null when absent.
void json_form(json::Record<RecordingSnapshot>& form);

// Where the service reads the monotonic clock (tests move one by hand).
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The state machine of the one recording. Any thread may call it; it never waits for another
// caller: an operation that finds a port call under way refuses with `Error::CaptureInProgress`
// and the caller retries. Every `Recorder` call runs under the adapter panic guard.
class RecordingService {
  public:
    explicit RecordingService(std::shared_ptr<ports::Recorder> recorder,
                              SteadyNow now = &std::chrono::steady_clock::now);

    // A new recording number (from `Idle`, `Completed` or `Failed`, which it discards).
    Result<RecordingId> begin_selection();
    // Stores what to record and how, after checking their shape; `Selecting` → `Countdown`.
    Result<void> select(RecordingId id, RecordingTarget target, options::RecordingOptions options);
    // Starts the engine writing `output`; `Countdown` → `Recording`.
    Result<void> start(RecordingId id, const std::filesystem::path& output);
    Result<void> pause(RecordingId id);
    Result<void> resume(RecordingId id);
    // Finishes the recording; the path of the written file. `finalizing` runs once the recording
    // is `Finalizing`, before the engine is asked, so the HUD can say it is saving. A recording
    // the engine kept with a problem (part of it lost, or not where it was asked for) ends
    // `Failed` with its path and the problem as its error; the path is answered all the same.
    Result<std::string> stop(RecordingId id, const std::function<void()>& finalizing = {});
    // Closes the selection without recording; `Selecting` or `Countdown` → `Idle`.
    Result<void> cancel(RecordingId id);
    // Hands on a finished or failed recording; `Completed` or `Failed` → `Idle`.
    Result<void> dismiss(RecordingId id);
    // Asks the engine whether a running or paused recording can go on; succeeds without asking
    // in any other phase or while another port call is under way.
    Result<void> check_health();
    // The state now, with the next revision; never fails.
    RecordingSnapshot snapshot();

  private:
    struct State {
        RecordingId id;
        RecordingPhase phase = RecordingPhase::Idle;
        std::optional<std::string> path;
        std::optional<std::string> error;
        options::RecordingOptions options;
        std::optional<RecordingTarget> target;
        // The recorded time of the running stretches already ended.
        std::chrono::nanoseconds elapsed{0};
        // When the current running stretch began; present only in `Recording`.
        std::optional<std::chrono::steady_clock::time_point> running_since;

        void reset();
    };

    // The id and phase checks every operation on one recording starts with.
    static Result<void> check(const State& state, RecordingId id,
                              std::initializer_list<RecordingPhase> allowed);
    // Checks the id and phase, ends the running stretch and enters the phase `during` of a port
    // call, under the state lock.
    Result<void> enter(RecordingId id, std::initializer_list<RecordingPhase> allowed,
                       RecordingPhase during);
    // Adds the running stretch, if any, to the recorded time.
    void fold_running(State& state);
    // After a failed port call: abort the engine's partial output once, then record the failure.
    Error fail(Error error);
    // After a failed pause, resume or health check: stop, so that what was recorded up to the
    // failure becomes the recording (its path kept beside the failure, the error saying where);
    // only when that fails, `fail`.
    Error fail_keeping(Error error);

    std::shared_ptr<ports::Recorder> recorder_;
    SteadyNow now_;
    // Guards the recording state; never held across a port call or a log line.
    std::mutex state_lock_;
    State state_;
    // Guards no data: its holder is the only caller talking to the recorder. Only ever tried.
    std::mutex operation_lock_;
    // Advanced only inside `snapshot`, under the state lock.
    std::atomic<std::uint32_t> revision_{0};
};

}  // namespace pimo_capture_core::recording
