// A `Recorder` whose every call answers what the test set (success, an error, a fault that
// escapes, or for `stop` a path) and is recorded with its arguments. A hook may run inside a call
// of one operation, to move a clock or to call the service from another thread meanwhile.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ports/recording.hpp"

namespace pimo_capture_core::test_support {

class ScriptedRecorder final : public ports::Recorder {
  public:
    enum class Op { Start, Pause, Resume, Stop, CheckHealth, Abort };

    // What one call gives.
    struct Answer {
        enum class Kind { Success, Failure, Throw };
        Kind kind = Kind::Success;
        std::optional<Error> error;
        // For `stop`: the path it returns; none answers the destination given to `start`.
        std::optional<std::string> path;
        // For `stop`: what went wrong with the recording it kept.
        std::optional<std::string> problem;

        static Answer success() { return {}; }
        static Answer path_of(std::string path, std::optional<std::string> problem = {}) {
            return {Kind::Success, {}, std::move(path), std::move(problem)};
        }
        static Answer failure(Error error) { return {Kind::Failure, std::move(error), {}, {}}; }
        // The call throws, as a faulty implementation would.
        static Answer fault() { return {Kind::Throw, {}, {}, {}}; }
    };

    struct Call {
        Op op;
        recording::RecordingId id;
        // Set for `start` only.
        std::optional<recording::RecordingTarget> target;
        std::optional<recording::options::RecordingOptions> options;
        std::optional<std::filesystem::path> destination;
        bool operator==(const Call&) const = default;
    };

    // Every later call of `op` answers `answer` (once its queued answers are used up).
    void answer(Op op, Answer answer);
    // The next call of `op` answers `answer`; queued answers are used in order.
    void answer_once(Op op, Answer answer);
    // Runs inside every later call of `op`, before it answers, without the recorder's lock.
    void during(Op op, std::function<void()> hook);

    std::vector<Call> calls() const;
    std::vector<Op> ops() const;
    std::size_t count(Op op) const;

    Result<void> start(recording::RecordingId id, recording::RecordingTarget target,
                       recording::options::RecordingOptions options,
                       const std::filesystem::path& destination) override;
    Result<void> pause(recording::RecordingId id) override;
    Result<void> resume(recording::RecordingId id) override;
    Result<ports::StoppedRecording> stop(recording::RecordingId id) override;
    Result<void> check_health(recording::RecordingId id) override;
    Result<void> abort(recording::RecordingId id) override;

  private:
    // Records the call, runs the hook, and takes the answer.
    Answer take(Call call);

    // Guards everything below; hooks run without it.
    mutable std::mutex lock_;
    std::map<Op, Answer> standing_;
    std::map<Op, std::deque<Answer>> queued_;
    std::map<Op, std::function<void()>> hooks_;
    std::vector<Call> calls_;
    std::optional<std::filesystem::path> last_destination_;
};

}  // namespace pimo_capture_core::test_support
