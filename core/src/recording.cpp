/*
 * Walks one recording through its phases and leaves the capturing itself to the recorder port.
 * Start, pause, resume and stop try the operation lock, check the id and phase and enter an
 * in-between phase under the state lock, release that lock for the port call, then take it again
 * to store the outcome. A failed call ends in `Failed`, either by aborting the output or by
 * stopping to keep what was recorded. Selecting, cancelling and dismissing touch only the state
 * and need no operation lock. Recorded time is a sum of ended stretches plus the start of the
 * current one, combined in each snapshot.
 */
#include "core/src/recording.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/guard.hpp"
#include "core/src/ports/recording.hpp"
#include "core/src/recording/camera.hpp"

namespace pimo_capture_core::recording {

namespace {

// Names the module both in the JSON type descriptions and in the log line of a failed cleanup.
constexpr std::string_view kModule = "pimo_capture_core::recording";
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

Error busy() {
    return Error::capture_in_progress();
}

// What the failure card says of a recording that failed and was kept up to its failure: what
// happened, and where the recording is.
std::string kept_after(const Error& why, const ports::StoppedRecording& kept) {
    std::string reason = why.carries_text() ? why.text() : why.display();
    // Both sentences below put their own full stop after the reason, so "Disk full." must lose its
    // stop first or the card would show two.
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    // The problem text takes the place of the "saved as" sentence, so the path is then in the
    // error only if that text names it; the state carries the path separately.
    if (kept.problem)
        return fmt::format("{}. {}", reason, *kept.problem);
    return fmt::format("{}. The recording until then is saved as {}", reason, kept.path);
}

}  // namespace

// Compares by declaration order: moving an enumerator, or adding one between these two, changes
// which phases block a new recording.
bool is_in_hand(RecordingPhase phase) {
    return phase >= RecordingPhase::Selecting && phase <= RecordingPhase::Finalizing;
}

Result<void> validate_region(const geometry::Rect& rect) {
    // NaN makes each `<` test below false and would pass them, so finiteness is tested separately.
    // A 2 by 2 region at 0,0 passes; a width of 1.5 does not.
    const bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) &&
                        std::isfinite(rect.width) && std::isfinite(rect.height);
    if (!finite || rect.x < 0 || rect.y < 0 || rect.width < 2 || rect.height < 2)
        return std::unexpected(Error::invalid_request("invalid recording region"));
    return {};
}

void json_form(json::Variant<RecordingTarget>& form) {
    form.type("RecordingTarget", kModule);
    auto& region = form.alternative<RegionTarget>("Region");
    region.field("display", &RegionTarget::display);
    region.field("rect", &RegionTarget::rect)
        .doc("Coordinates local to the display, in logical points.");
    form.alternative<DisplayTarget>("Display").field("display", &DisplayTarget::display);
    form.alternative<WindowTarget>("Window").field("window", &WindowTarget::window);
}

void json_form(json::Enum<RecordingPhase>& form) {
    form.type("RecordingPhase", kModule);
    form.variant(RecordingPhase::Idle, "Idle");
    form.variant(RecordingPhase::Selecting, "Selecting");
    form.variant(RecordingPhase::Countdown, "Countdown");
    form.variant(RecordingPhase::Starting, "Starting");
    form.variant(RecordingPhase::Recording, "Recording");
    form.variant(RecordingPhase::Pausing, "Pausing");
    form.variant(RecordingPhase::Paused, "Paused");
    form.variant(RecordingPhase::Resuming, "Resuming");
    form.variant(RecordingPhase::Finalizing, "Finalizing");
    form.variant(RecordingPhase::Completed, "Completed");
    form.variant(RecordingPhase::Failed, "Failed");
}

void json_form(json::Record<RecordingSnapshot>& form) {
    form.type("RecordingSnapshot", kModule);
    form.field("revision", &RecordingSnapshot::revision);
    form.field("id", &RecordingSnapshot::id);
    form.field("phase", &RecordingSnapshot::phase);
    form.field("elapsed_ms", &RecordingSnapshot::elapsed_ms);
    form.field("path", &RecordingSnapshot::path);
    form.field("error", &RecordingSnapshot::error)
        .doc("Why the recording failed; the segments finished before it are kept.");
}

// ---- the service ----

void RecordingService::State::reset() {
    // `id` and `phase` are left alone: the id has to keep counting from one recording to the next,
    // and both callers set the phase right afterwards.
    path.reset();
    error.reset();
    options = {};
    target.reset();
    elapsed = {};
    running_since.reset();
}

RecordingService::RecordingService(std::shared_ptr<ports::Recorder> recorder, SteadyNow now)
    : recorder_(std::move(recorder)), now_(std::move(now)) {}

// Call with the state lock held. The id is compared before the phase, so a late call for an
// earlier recording learns that its session ended, not that the service is busy.
Result<void> RecordingService::check(const State& state, RecordingId id,
                                     std::initializer_list<RecordingPhase> allowed) {
    if (id != state.id)
        return std::unexpected(Error::session_ended());
    if (std::ranges::find(allowed, state.phase) == allowed.end())
        return std::unexpected(busy());
    return {};
}

// Call with the state lock held. Clearing `running_since` makes a second call add nothing, which
// lets `fail` fold again after `enter` has done so.
void RecordingService::fold_running(State& state) {
    if (!state.running_since)
        return;
    // With 5 s in `elapsed` and a stretch begun 3 s ago, this gives 8 s.
    state.elapsed += now_() - *state.running_since;
    state.running_since.reset();
}

// Check and phase change share one hold of the lock, so no other thread can slip in between.
// Folding before the port call keeps the time the recorder spends pausing or finalizing out of the
// recorded time.
Result<void> RecordingService::enter(RecordingId id, std::initializer_list<RecordingPhase> allowed,
                                     RecordingPhase during) {
    std::lock_guard state(state_lock_);
    if (auto checked = check(state_, id, allowed); !checked)
        return checked;
    fold_running(state_);
    state_.phase = during;
    return {};
}

Result<RecordingId> RecordingService::begin_selection() {
    std::lock_guard state(state_lock_);
    // Both refusals come before the reset, so a refused call leaves the previous state as it was.
    if (is_in_hand(state_.phase))
        return std::unexpected(busy());
    // Keeps the increment below from wrapping to 0 and then to numbers already handed out.
    if (state_.id.value == kU32Max)
        return std::unexpected(Error::invalid_request("recording id exhausted"));
    state_.reset();
    ++state_.id.value;
    state_.phase = RecordingPhase::Selecting;
    return state_.id;
}

Result<void> RecordingService::select(RecordingId id, RecordingTarget target,
                                      options::RecordingOptions options) {
    // These checks read only the arguments and so run before the lock is taken; a malformed
    // request is reported as such even when its id is stale. Only a region has a shape to check.
    if (const auto* region = std::get_if<RegionTarget>(&target)) {
        if (auto shape = validate_region(region->rect); !shape)
            return shape;
    }
    if (auto audio = options.audio.validate(); !audio)
        return audio;
    if (auto countdown = options.validate_countdown(); !countdown)
        return countdown;
    if (auto camera = camera::validate_camera(options.camera); !camera)
        return camera;

    std::lock_guard state(state_lock_);
    if (auto checked = check(state_, id, {RecordingPhase::Selecting}); !checked)
        return checked;
    state_.target = std::move(target);
    state_.options = std::move(options);
    state_.phase = RecordingPhase::Countdown;
    return {};
}

Result<void> RecordingService::start(RecordingId id, const std::filesystem::path& output) {
    // Held until the function returns, so the cleanup in `fail` also runs while no other caller
    // can reach the recorder.
    std::unique_lock operation(operation_lock_, std::try_to_lock);
    if (!operation.owns_lock())
        return std::unexpected(busy());
    RecordingTarget target;
    options::RecordingOptions options;
    {
        std::lock_guard state(state_lock_);
        if (auto checked = check(state_, id, {RecordingPhase::Countdown}); !checked)
            return checked;
        // `select` stores the target before it enters `Countdown`; this protects the dereference
        // below.
        if (!state_.target)
            return std::unexpected(Error::invalid_request("missing recording target"));
        state_.phase = RecordingPhase::Starting;
        // Copied so that the port call can consume them with the state lock released; snapshots
        // taken meanwhile show `Starting`.
        target = *state_.target;
        options = state_.options;
    }
    auto started = ports::guarded(ports::kRecordingAdapter, [&] {
        return recorder_->start(id, std::move(target), std::move(options), output);
    });
    if (!started)
        return std::unexpected(fail(std::move(started.error())));
    std::lock_guard state(state_lock_);
    // The phase needs no second check: `Starting` is refused by selecting, cancelling and
    // dismissing, and the other operations fail on the operation lock.
    state_.phase = RecordingPhase::Recording;
    // The clock starts once the recorder has answered, so its start-up time is not counted.
    state_.running_since = now_();
    return {};
}

Result<void> RecordingService::pause(RecordingId id) {
    std::unique_lock operation(operation_lock_, std::try_to_lock);
    if (!operation.owns_lock())
        return std::unexpected(busy());
    if (auto entered = enter(id, {RecordingPhase::Recording}, RecordingPhase::Pausing); !entered)
        return entered;
    auto paused = ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->pause(id); });
    // A failed pause does not go back to `Recording`: the recording ends here, keeping what it
    // can.
    if (!paused)
        return std::unexpected(fail_keeping(std::move(paused.error())));
    std::lock_guard state(state_lock_);
    state_.phase = RecordingPhase::Paused;
    return {};
}

Result<void> RecordingService::resume(RecordingId id) {
    std::unique_lock operation(operation_lock_, std::try_to_lock);
    if (!operation.owns_lock())
        return std::unexpected(busy());
    if (auto entered = enter(id, {RecordingPhase::Paused}, RecordingPhase::Resuming); !entered)
        return entered;
    auto resumed = ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->resume(id); });
    if (!resumed)
        return std::unexpected(fail_keeping(std::move(resumed.error())));
    std::lock_guard state(state_lock_);
    state_.phase = RecordingPhase::Recording;
    // A new stretch begins only now, so the pause stays uncounted: 10 s recorded, 60 s paused and
    // 2 s more make 12 s.
    state_.running_since = now_();
    return {};
}

Result<std::string> RecordingService::stop(RecordingId id,
                                           const std::function<void()>& finalizing) {
    std::unique_lock operation(operation_lock_, std::try_to_lock);
    if (!operation.owns_lock())
        return std::unexpected(busy());
    if (auto entered = enter(id, {RecordingPhase::Recording, RecordingPhase::Paused},
                             RecordingPhase::Finalizing);
        !entered)
        return std::unexpected(std::move(entered.error()));
    // Runs with the state lock free, so the callback may take a snapshot. It must not call start,
    // pause, resume, stop or the health check on this thread, which already holds the operation
    // lock; trying a `std::mutex` twice on one thread is undefined.
    if (finalizing)
        finalizing();
    auto stopped = ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->stop(id); });
    // Goes to `fail`, since `fail_keeping` would only ask for the same stop again.
    if (!stopped)
        return std::unexpected(fail(std::move(stopped.error())));
    std::lock_guard state(state_lock_);
    state_.phase = stopped->problem ? RecordingPhase::Failed : RecordingPhase::Completed;
    // Copied, not moved, because the return below moves the original out.
    state_.path = stopped->path;
    state_.error = std::move(stopped->problem);
    return std::move(stopped->path);
}

// The recorder is first involved in `start`, so there is nothing to tell it here. Cancelling twice
// with the same id finds `Idle` and gets the busy error.
Result<void> RecordingService::cancel(RecordingId id) {
    std::lock_guard state(state_lock_);
    if (auto checked = check(state_, id, {RecordingPhase::Selecting, RecordingPhase::Countdown});
        !checked)
        return checked;
    state_.phase = RecordingPhase::Idle;
    return {};
}

Result<void> RecordingService::dismiss(RecordingId id) {
    std::lock_guard state(state_lock_);
    if (auto checked = check(state_, id, {RecordingPhase::Completed, RecordingPhase::Failed});
        !checked)
        return checked;
    // Forgets the path and the error but keeps the id, so the next recording gets the number after
    // it.
    state_.reset();
    state_.phase = RecordingPhase::Idle;
    return {};
}

Result<void> RecordingService::check_health() {
    std::unique_lock operation(operation_lock_, std::try_to_lock);
    if (!operation.owns_lock())
        return {};
    // Holding the operation lock keeps this phase valid until the port call, because each way out
    // of `Recording` or `Paused` needs that lock. Taking the snapshot also uses up a revision.
    const RecordingSnapshot now = snapshot();
    if (now.phase != RecordingPhase::Recording && now.phase != RecordingPhase::Paused)
        return {};
    auto healthy =
        ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->check_health(now.id); });
    if (!healthy)
        return std::unexpected(fail_keeping(std::move(healthy.error())));
    return {};
}

// Call with the operation lock held and the state lock free, as `snapshot` takes the latter. A
// failed abort is only logged, so the caller still gets the error that started it. No path is set,
// so the failure shows none.
Error RecordingService::fail(Error error) {
    const RecordingId id = snapshot().id;
    auto aborted = ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->abort(id); });
    if (!aborted)
        log::error(kModule, "recording cleanup failed: {}", aborted.error());
    std::lock_guard state(state_lock_);
    // Matters after a failed health check, the one case that arrives with a stretch still running;
    // without it the elapsed time would go on growing after the failure.
    fold_running(state_);
    state_.phase = RecordingPhase::Failed;
    state_.error = error.display();
    return error;
}

// Same locking rule as `fail`. The caller gets the first failure back even when the stop fails
// too; the stop's own error is dropped.
Error RecordingService::fail_keeping(Error error) {
    const RecordingId id = snapshot().id;
    auto stopped = ports::guarded(ports::kRecordingAdapter, [&] { return recorder_->stop(id); });
    if (!stopped)  // nothing finished to keep ("Recording has no video frames")
        return fail(std::move(error));
    std::lock_guard state(state_lock_);
    fold_running(state_);
    state_.phase = RecordingPhase::Failed;
    // Has to come before the next line, which moves away the path this text quotes.
    state_.error = kept_after(error, *stopped);
    state_.path = std::move(stopped->path);
    return error;
}

RecordingSnapshot RecordingService::snapshot() {
    std::lock_guard state(state_lock_);
    std::uint32_t revision = revision_.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    // A failed exchange, which the weak form allows even without a rival, reloads `revision`, so
    // `next` is worked out again. 7 gives 8; the maximum stays where it is, so revisions never
    // fall.
    do {
        next = revision == kU32Max ? kU32Max : revision + 1;
    } while (!revision_.compare_exchange_weak(revision, next, std::memory_order_relaxed,
                                              std::memory_order_relaxed));
    std::chrono::nanoseconds recorded = state_.elapsed;
    // The running stretch is added to a local copy only, so taking snapshots does not change the
    // stored time. The clock is read under the state lock and must not call back into the service.
    if (state_.running_since)
        recorded += now_() - *state_.running_since;
    // The cast drops fractions: 1,999,999 ns is 1 ms. The clamp below comes before the narrowing,
    // so a clock that went backwards gives 0 and a time beyond the 32-bit range stays at its top
    // instead of wrapping.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(recorded).count();
    return RecordingSnapshot{
        .revision = next,
        .id = state_.id,
        .phase = state_.phase,
        .elapsed_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, kU32Max)),
        .path = state_.path,
        .error = state_.error,
    };
}

}  // namespace pimo_capture_core::recording
