/*
 * Plays back answers that a test has scripted per operation, and logs the calls. Each port method
 * packs its arguments into a `Call` and passes it to `take`, which logs it, runs the hook and
 * picks an answer; `as_void` then turns that answer into a result, an error or an exception.
 * `stop` also builds a path, falling back on the destination that `start` stored. The script, the
 * log and that destination share one lock.
 */
#include "core/tests/support/scripted_recorder.hpp"

#include <algorithm>
#include <stdexcept>

namespace pimo_capture_core::test_support {

namespace {

// A `Failure` answer must carry an error, since it is dereferenced unchecked; `Answer::failure`
// ensures that. A `Throw` answer leaves the switch and reaches the throw below.
Result<void> as_void(const ScriptedRecorder::Answer& answer) {
    switch (answer.kind) {
        case ScriptedRecorder::Answer::Kind::Success:
            return {};
        case ScriptedRecorder::Answer::Kind::Failure:
            return std::unexpected(*answer.error);
        case ScriptedRecorder::Answer::Kind::Throw:
            break;
    }
    throw std::runtime_error("scripted recorder fault");
}

}  // namespace

void ScriptedRecorder::answer(Op op, Answer answer) {
    std::lock_guard lock(lock_);
    standing_[op] = std::move(answer);
}

void ScriptedRecorder::answer_once(Op op, Answer answer) {
    std::lock_guard lock(lock_);
    queued_[op].push_back(std::move(answer));
}

// Replaces the earlier hook of `op`. An empty function switches the hook off, as `take` skips it.
void ScriptedRecorder::during(Op op, std::function<void()> hook) {
    std::lock_guard lock(lock_);
    hooks_[op] = std::move(hook);
}

std::vector<ScriptedRecorder::Call> ScriptedRecorder::calls() const {
    std::lock_guard lock(lock_);
    return calls_;
}

std::vector<ScriptedRecorder::Op> ScriptedRecorder::ops() const {
    std::lock_guard lock(lock_);
    std::vector<Op> ops;
    for (const Call& call : calls_)
        ops.push_back(call.op);
    return ops;
}

std::size_t ScriptedRecorder::count(Op op) const {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(
        std::ranges::count(calls_, op, [](const Call& call) { return call.op; }));
}

ScriptedRecorder::Answer ScriptedRecorder::take(Call call) {
    // Copied out first, because `call` is moved into the log before `op` is last used.
    const Op op = call.op;
    std::function<void()> hook;
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(call));
        // The hook is copied so that it can run after the lock is released. It may then use this
        // recorder itself, and it already finds the current call in `calls()`.
        if (auto found = hooks_.find(op); found != hooks_.end())
            hook = found->second;
    }
    if (hook)
        hook();
    std::lock_guard lock(lock_);
    // The answer is picked after the hook, so a hook can still script the call it runs in. Queued
    // answers come first: with a standing failure and one queued success for `Stop`, the first
    // stop succeeds and later ones fail.
    if (auto& queue = queued_[op]; !queue.empty()) {
        Answer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }
    if (auto found = standing_.find(op); found != standing_.end())
        return found->second;
    return Answer::success();
}

Result<void> ScriptedRecorder::start(recording::RecordingId id, recording::RecordingTarget target,
                                     recording::options::RecordingOptions options,
                                     const std::filesystem::path& destination) {
    {
        // Stored before the answer is known, so the destination is kept even when this `start`
        // fails or throws.
        std::lock_guard lock(lock_);
        last_destination_ = destination;
    }
    return as_void(take({Op::Start, id, std::move(target), std::move(options), destination}));
}

Result<void> ScriptedRecorder::pause(recording::RecordingId id) {
    // The empty braces leave the start-only fields unset, which matters when a test compares whole
    // `Call` values.
    return as_void(take({Op::Pause, id, {}, {}, {}}));
}

Result<void> ScriptedRecorder::resume(recording::RecordingId id) {
    return as_void(take({Op::Resume, id, {}, {}, {}}));
}

Result<ports::StoppedRecording> ScriptedRecorder::stop(recording::RecordingId id) {
    Answer answer = take({Op::Stop, id, {}, {}, {}});
    // A scripted fault throws out of `as_void` here, so only successes go on to build a path.
    if (auto done = as_void(answer); !done)
        return std::unexpected(done.error());
    if (answer.path)
        return ports::StoppedRecording{*answer.path, answer.problem};
    // The fallback ignores `id`: it is the destination of the latest `start`, or an empty string
    // if there was none.
    std::lock_guard lock(lock_);
    return ports::StoppedRecording{last_destination_ ? last_destination_->string() : std::string(),
                                   answer.problem};
}

Result<void> ScriptedRecorder::check_health(recording::RecordingId id) {
    return as_void(take({Op::CheckHealth, id, {}, {}, {}}));
}

Result<void> ScriptedRecorder::abort(recording::RecordingId id) {
    return as_void(take({Op::Abort, id, {}, {}, {}}));
}

}  // namespace pimo_capture_core::test_support
