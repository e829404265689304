// The recording service: its phases and refusals, the failure procedure with its one abort, the
// adapter panic guard, recorded time, revisions and the operation lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/recording.hpp"
#include "core/src/recording.hpp"
#include "core/tests/support/manual_steady_clock.hpp"
#include "core/tests/support/scripted_recorder.hpp"

namespace pimo_capture_core::recording {
namespace {

using namespace std::chrono_literals;
using options::RecordingOptions;
using test_support::ManualSteadyClock;
using test_support::ScriptedRecorder;
using Op = ScriptedRecorder::Op;
using Answer = ScriptedRecorder::Answer;
using Phase = RecordingPhase;

// Captured log messages are picked out by this name, so it must equal the one the service logs
// under.
constexpr std::string_view kTarget = "pimo_capture_core::recording";
const RecordingTarget kWholeDisplay = RecordingTarget::Display{geometry::DisplayId{1}};
const std::filesystem::path kOutput = "/tmp/recording.movo";

// `check_health` is not among these because it takes no recording id and is never refused in the
// tests below; they call it directly.
enum class Operation { BeginSelection, Select, Start, Pause, Resume, Stop, Cancel, Dismiss };

// A service over a scripted recorder and a clock moved by hand.
struct Rig {
    // Members are initialised in the order they are declared, and the service is built from the
    // other two, so it has to stay last. It is also destroyed first.
    ManualSteadyClock clock;
    // The rig keeps its own pointer, so a test can script answers and read the recorded calls
    // after the service has received the recorder.
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>();
    RecordingService service{recorder, clock.source()};

    // Brings the operations to one result type so that tables can loop over them. A returned id or
    // path is dropped, and a test that needs it calls the service directly.
    Result<void> run(Operation operation, RecordingId id) {
        switch (operation) {
            case Operation::BeginSelection:
                // `begin_selection` takes no id; the inner `id` hides the parameter, which this
                // operation ignores.
                if (auto id = service.begin_selection(); !id)
                    return std::unexpected(id.error());
                return {};
            case Operation::Select:
                // The target and options have a valid form, so a refusal seen through `run` comes
                // from the id or the phase and not from the shape checks.
                return service.select(id, kWholeDisplay, RecordingOptions{});
            case Operation::Start:
                return service.start(id, kOutput);
            case Operation::Pause:
                return service.pause(id);
            case Operation::Resume:
                return service.resume(id);
            case Operation::Stop:
                if (auto path = service.stop(id); !path)
                    return std::unexpected(path.error());
                return {};
            case Operation::Cancel:
                return service.cancel(id);
            case Operation::Dismiss:
                return service.dismiss(id);
        }
        // Needed for a value outside the enumeration, since the cases above all return.
        return {};
    }

    // Walks a new recording into `phase` (one of the phases that last between calls) and
    // returns its id; `Idle` is the new service with id 0.
    RecordingId reach(Phase phase) {
        // A new service starts with id 0, so this id matches the service's own and does not count
        // as another recording's.
        if (phase == Phase::Idle)
            return RecordingId{0};
        const RecordingId id = service.begin_selection().value();
        if (phase == Phase::Selecting)
            return id;
        // Later phases are reached through the earlier ones, by the same public calls a caller
        // makes, so the recorder's list of calls already has entries when a test begins.
        EXPECT_TRUE(service.select(id, kWholeDisplay, RecordingOptions{}));
        if (phase == Phase::Countdown)
            return id;
        if (phase == Phase::Failed) {
            // The failure is scripted for one call, so a later start on the same rig gets the
            // recorder's usual answer. A failed start also leaves an abort in the list of calls.
            recorder->answer_once(Op::Start, Answer::failure(Error::platform("no stream")));
            EXPECT_FALSE(service.start(id, kOutput));
            return id;
        }
        EXPECT_TRUE(service.start(id, kOutput));
        if (phase == Phase::Paused) {
            EXPECT_TRUE(service.pause(id));
        }
        if (phase == Phase::Completed) {
            EXPECT_TRUE(service.stop(id));
        }
        return id;
    }
};

// Taking a snapshot is itself what advances the revision: the second is 2 although nothing
// happened in between.
TEST(RecordingService, AFreshSnapshotIsIdleWithRevisionOne) {
    Rig rig;
    EXPECT_EQ(json::write(rig.service.snapshot()).value(),
              R"({"revision":1,"id":0,"phase":"idle","elapsedMs":0,"path":null,"error":null})");
    const RecordingSnapshot second = rig.service.snapshot();
    EXPECT_EQ(second.revision, 2u);
    EXPECT_EQ(second.phase, Phase::Idle);
}

// Seven phases times eight operations give 56 combinations. Each tries the wrong id first, then
// the right one, which must either lead to the phase in the table or change nothing.
TEST(RecordingService, EachPhaseAllowsOnlyItsOperationsAndChecksTheIdFirst) {
    // The columns of the table below follow this order, so a new operation needs an entry here, a
    // column in each row and a larger array in `Row`.
    constexpr Operation kOperations[] = {
        Operation::BeginSelection, Operation::Select, Operation::Start,  Operation::Pause,
        Operation::Resume,         Operation::Stop,   Operation::Cancel, Operation::Dismiss};
    // Per operation in the order above: the phase it leads to, or nothing where it is refused.
    constexpr std::optional<Phase> R = std::nullopt;
    struct Row {
        Phase phase;
        std::optional<Phase> after[8];
    };
    // Read a row as what its phase allows: Countdown goes to Recording by start or to Idle by
    // cancel, and refuses the other six. Cancel works only before recording has begun, dismiss
    // only on a finished or failed one, and a new selection can replace either of those.
    const Row rows[] = {
        {Phase::Idle, {Phase::Selecting, R, R, R, R, R, R, R}},
        {Phase::Selecting, {R, Phase::Countdown, R, R, R, R, Phase::Idle, R}},
        {Phase::Countdown, {R, R, Phase::Recording, R, R, R, Phase::Idle, R}},
        {Phase::Recording, {R, R, R, Phase::Paused, R, Phase::Completed, R, R}},
        {Phase::Paused, {R, R, R, R, Phase::Recording, Phase::Completed, R, R}},
        {Phase::Completed, {Phase::Selecting, R, R, R, R, R, R, Phase::Idle}},
        {Phase::Failed, {Phase::Selecting, R, R, R, R, R, R, Phase::Idle}},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < std::size(kOperations); ++i) {
            const Operation operation = kOperations[i];
            const std::string label =
                fmt::format("phase {} operation {}", json::write(row.phase).value(), i);
            // Each combination gets its own service, because an allowed operation moves it out of
            // the phase under test.
            Rig rig;
            const RecordingId id = rig.reach(row.phase);
            // Taken before the call with the wrong id, so the revision check further down covers
            // both refusals at once.
            const RecordingSnapshot before = rig.service.snapshot();
            const std::size_t port_calls = rig.recorder->calls().size();

            // `begin_selection` has no id to get wrong and is left out of this step.
            if (operation != Operation::BeginSelection) {
                // Another recording's id is refused whatever the phase.
                EXPECT_EQ(rig.run(operation, RecordingId{id.value + 1}),
                          std::unexpected(Error::session_ended()))
                    << label;
            }
            // The id is right this time, so a refusal can come only from the phase and has another
            // error than the one above.
            const Result<void> result = rig.run(operation, id);
            RecordingSnapshot after = rig.service.snapshot();
            if (row.after[i]) {
                EXPECT_TRUE(result) << label << ": " << result.error();
                EXPECT_EQ(after.phase, *row.after[i]) << label;
                continue;
            }
            EXPECT_EQ(result, std::unexpected(Error::capture_in_progress())) << label;
            // A refusal changes nothing and takes no revision: only the snapshot advanced it.
            EXPECT_EQ(after.revision, before.revision + 1) << label;
            // The revision is set back so that the remaining members can be compared in one go.
            after.revision = before.revision;
            EXPECT_EQ(after, before) << label;
            // A refused operation must be turned away before the recorder is asked for anything.
            EXPECT_EQ(rig.recorder->calls().size(), port_calls) << label;
        }
    }
}

// The order is the region, the microphone id, the countdown, the camera id and then the recording
// id. Cases with several faults at once show which one is named.
TEST(RecordingService, SelectChecksTheShapeBeforeTheIdInOrder) {
    const std::string kRegion = "invalid recording region";
    auto region = [](double x, double y, double width, double height) -> RecordingTarget {
        // Display 9 is not looked up by `select`, which sees only the form of a target. Whether a
        // display or window exists is checked by `resolve_selection` against its session.
        return RecordingTarget::Region{geometry::DisplayId{9}, {x, y, width, height}};
    };
    // Each of the three options checked here is wrong. With a bad region the region is named; with
    // a good target the microphone is.
    const RecordingOptions bad_everything{
        .countdown_seconds = 4,
        .audio = {.microphone = audio::Microphone::Device{std::string(1025, 'm')}},
        .camera = ""};
    struct Case {
        RecordingTarget target;
        RecordingOptions options;
        std::string refusal;  // empty: the shape passes and the wrong id decides
    };
    // A region needs sides of at least 2 points, an origin that is not negative and finite
    // numbers: 1.9 is refused, 2 by 2 passes. Very large display numbers and window 0 pass as
    // well, since only a region has a shape to check.
    const Case cases[] = {
        {region(0, 0, 1.9, 10), {}, kRegion},
        {region(0, 0, 10, 1.9), {}, kRegion},
        {region(-0.5, 0, 10, 10), {}, kRegion},
        {region(0, -0.5, 10, 10), {}, kRegion},
        {region(NAN, 0, 10, 10), {}, kRegion},
        {region(0, 0, INFINITY, 10), {}, kRegion},
        {region(0, 0, 1, 1), bad_everything, kRegion},
        {region(0, 0, 2, 2), {}, ""},
        {RecordingTarget::Display{geometry::DisplayId{4000000000}}, {}, ""},
        {RecordingTarget::Window{window::WindowId{0}}, {}, ""},
        {kWholeDisplay, bad_everything, "invalid microphone device id"},
        {kWholeDisplay, {.countdown_seconds = 4, .camera = ""}, "unsupported countdown"},
        {kWholeDisplay, {.camera = ""}, "invalid camera identifier"},
        {kWholeDisplay, {.camera = std::string("c\0m", 3)}, "invalid camera identifier"},
    };
    for (const auto& c : cases) {
        const std::string label = json::write(c.target).value();
        Rig rig;
        const RecordingId id = rig.reach(Phase::Selecting);
        const Error expected =
            c.refusal.empty() ? Error::session_ended() : Error::invalid_request(c.refusal);
        // The id is wrong in each case. A refusal about the shape therefore proves that the shape
        // is checked before the id.
        EXPECT_EQ(rig.service.select(RecordingId{id.value + 1}, c.target, c.options),
                  std::unexpected(expected))
            << label;
        // The same request with the right id succeeds, which also shows that the refused call left
        // the service in Selecting.
        if (c.refusal.empty()) {
            EXPECT_TRUE(rig.service.select(id, c.target, c.options)) << label;
        }
    }
}

// A cancelled recording uses up its number, so the next is 2. The refused `begin_selection` in
// between does not take one.
TEST(RecordingService, RecordingNumbersCountUpAndDismissKeepsTheLast) {
    Rig rig;
    EXPECT_EQ(rig.service.begin_selection(), RecordingId{1});
    EXPECT_EQ(rig.service.begin_selection(), std::unexpected(Error::capture_in_progress()));
    EXPECT_TRUE(rig.service.cancel(RecordingId{1}));
    EXPECT_EQ(rig.service.begin_selection(), RecordingId{2});
    EXPECT_TRUE(rig.service.select(RecordingId{2}, kWholeDisplay, {}));
    EXPECT_TRUE(rig.service.start(RecordingId{2}, kOutput));
    // Gives the first recording a time other than zero, so the 0 read after the next selection
    // shows a reset.
    rig.clock.advance(1500ms);
    // A stop with no scripted answer gives back the path that was handed to start.
    EXPECT_EQ(rig.service.stop(RecordingId{2}), kOutput.string());
    EXPECT_EQ(rig.service.snapshot().path, kOutput.string());

    // A result nobody dismissed is discarded by the next selection.
    EXPECT_EQ(rig.service.begin_selection(), RecordingId{3});
    RecordingSnapshot selecting = rig.service.snapshot();
    EXPECT_EQ(selecting.path, std::nullopt);
    EXPECT_EQ(selecting.elapsed_ms, 0u);

    // Dismissing clears the phase and the path but keeps the id. The second dismiss is therefore
    // refused for the phase, not as an ended session, and the next selection still counts on from
    // that id.
    Rig other;
    const RecordingId id = other.reach(Phase::Completed);
    EXPECT_TRUE(other.service.dismiss(id));
    const RecordingSnapshot idle = other.service.snapshot();
    EXPECT_EQ(idle.id, id);
    EXPECT_EQ(idle.phase, Phase::Idle);
    EXPECT_EQ(idle.path, std::nullopt);
    EXPECT_EQ(other.service.dismiss(id), std::unexpected(Error::capture_in_progress()));
    EXPECT_EQ(other.service.begin_selection(), RecordingId{id.value + 1});
}

// The service holds target and options from `select` until `start`, then passes them on unchanged
// with the output path.
TEST(RecordingService, StartHandsTheEngineCopiesOfWhatWasSelected) {
    Rig rig;
    const RecordingId id = rig.service.begin_selection().value();
    const RecordingTarget target =
        RecordingTarget::Region{geometry::DisplayId{2}, {10, 20, 300, 200}};
    const RecordingOptions options{
        .quality = options::RecordingQuality::High, .countdown_seconds = 0, .camera = "cam-1"};
    ASSERT_TRUE(rig.service.select(id, target, options));
    // The recorder may end in another file than the one asked for. `stop` returns the recorder's
    // path, so callers must not assume it equals the output given to `start`.
    rig.recorder->answer(Op::Stop, Answer::path_of("/videos/Recording.movo"));
    ASSERT_TRUE(rig.service.start(id, kOutput));
    EXPECT_EQ(rig.service.stop(id), "/videos/Recording.movo");
    // The full list is compared, so it also shows that beginning and selecting never reach the
    // recorder.
    EXPECT_EQ(rig.recorder->calls(),
              (std::vector<ScriptedRecorder::Call>{{Op::Start, id, target, options, kOutput},
                                                   {Op::Stop, id, {}, {}, {}}}));
}

// Covers the case with nothing to keep: the recording ends in Failed without a path, and the
// recorder is told once to abort. A failed start goes straight to the abort; a failed pause,
// resume or health check tries a stop first.
TEST(RecordingService, APortFailureFailsTheRecordingWithExactlyOneAbort) {
    struct Case {
        Phase from;
        Op op;
        std::optional<Operation> via;  // how the failing call is made; none for check_health
    };
    const Case cases[] = {
        {Phase::Countdown, Op::Start, Operation::Start},
        {Phase::Recording, Op::Pause, Operation::Pause},
        {Phase::Paused, Op::Resume, Operation::Resume},
        {Phase::Recording, Op::Stop, Operation::Stop},
        {Phase::Paused, Op::Stop, Operation::Stop},
        {Phase::Recording, Op::CheckHealth, std::nullopt},
        {Phase::Paused, Op::CheckHealth, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string label = fmt::format("op {}", static_cast<int>(c.op));
        Rig rig;
        log::Capture logs;
        const RecordingId id = rig.reach(c.from);
        const Error engine = Error::platform("stream stopped");
        rig.recorder->answer(c.op, Answer::failure(engine));
        // Nothing finished to keep: the stop tried after a pause, resume or health failure fails.
        if (c.op != Op::Start && c.op != Op::Stop)
            rig.recorder->answer(Op::Stop, Answer::failure(Error::platform("no video frames")));
        const Result<void> result = c.via ? rig.run(*c.via, id) : rig.service.check_health();
        // The caller gets the first error. The "no video frames" of the stop tried afterwards
        // replaces it neither here nor in the snapshot.
        EXPECT_EQ(result, std::unexpected(engine)) << label;
        const RecordingSnapshot failed = rig.service.snapshot();
        EXPECT_EQ(failed.phase, Phase::Failed) << label;
        // The snapshot holds the display form, which puts "platform error: " before the error's
        // own text.
        EXPECT_EQ(failed.error, "platform error: stream stopped") << label;
        EXPECT_EQ(failed.path, std::nullopt) << label;
        // One abort even where a stop has failed as well, and it is the last call the recorder
        // gets.
        EXPECT_EQ(rig.recorder->count(Op::Abort), 1u) << label;
        EXPECT_EQ(rig.recorder->calls().back(), (ScriptedRecorder::Call{Op::Abort, id, {}, {}, {}}))
            << label;
        // When the abort succeeds nothing is logged, not even the failure of the stop before it.
        EXPECT_TRUE(logs.messages(kTarget).empty()) << label;
    }
}

// After a failed pause, resume or health check the service asks for a stop. If that gives a path,
// the recording is Failed but has its file, and there is no abort.
TEST(RecordingService, AFailureAfterAFinishedSegmentStopsAndKeepsTheRecording) {
    struct Case {
        Phase from;
        Op op;
        std::optional<Operation> via;        // none for check_health
        std::optional<std::string> problem;  // of the stop that keeps the recording
        std::string error;
    };
    // The message is the first error's bare text, a full stop and a second sentence. That sentence
    // is built from the path, or is the problem reported by the stop if there is one. Unlike a
    // failure that ends in an abort, it has no "platform error: " in front.
    const Case cases[] = {
        {Phase::Recording,
         Op::Pause,
         Operation::Pause,
         {},
         "microphone gone. The recording until then is saved as /kept/Clip.movo"},
        {Phase::Paused,
         Op::Resume,
         Operation::Resume,
         {},
         "microphone gone. The recording until then is saved as /kept/Clip.movo"},
        {Phase::Recording,
         Op::CheckHealth,
         std::nullopt,
         {},
         "microphone gone. The recording until then is saved as /kept/Clip.movo"},
        // Kept elsewhere than asked: the stop's own words say where.
        {Phase::Paused, Op::CheckHealth, std::nullopt, "It is kept as /kept/Clip.movo",
         "microphone gone. It is kept as /kept/Clip.movo"},
    };
    for (const auto& c : cases) {
        const std::string label = fmt::format("op {}", static_cast<int>(c.op));
        Rig rig;
        const RecordingId id = rig.reach(c.from);
        const Error engine = Error::platform("microphone gone");
        rig.recorder->answer(c.op, Answer::failure(engine));
        // The second argument is the problem that comes with the path; without one the recording
        // was kept as asked.
        rig.recorder->answer(Op::Stop, Answer::path_of("/kept/Clip.movo", c.problem));
        const Result<void> result = c.via ? rig.run(*c.via, id) : rig.service.check_health();
        EXPECT_EQ(result, std::unexpected(engine)) << label << ": the error still reaches the user";
        const RecordingSnapshot failed = rig.service.snapshot();
        EXPECT_EQ(failed.phase, Phase::Failed) << label;
        EXPECT_EQ(failed.error, c.error) << label;
        // A path in Failed tells the reader of a snapshot that there is a file, so the phase alone
        // does not mean the recording is lost.
        EXPECT_EQ(failed.path, "/kept/Clip.movo") << label;
        EXPECT_EQ(rig.recorder->count(Op::Abort), 0u) << label;
        EXPECT_EQ(rig.recorder->calls().back(), (ScriptedRecorder::Call{Op::Stop, id, {}, {}, {}}))
            << label;
    }
}

// The engine finished the recording but not as asked (saved elsewhere, or its end lost): the
// recording is kept, in Failed with the engine's words, and the HUD was told it was saving first.
TEST(RecordingService, AStopThatKeepsTheRecordingWithAProblemEndsFailedWithItsPath) {
    // `stop` returns the path as a success here although the phase becomes Failed, so a caller has
    // to read the snapshot to learn of the problem.
    Rig rig;
    const RecordingId id = rig.reach(Phase::Recording);
    rig.recorder->answer(Op::Stop, Answer::path_of("/data/Kept/Clip.movo",
                                                   "Couldn't save in /videos: Permission denied"));
    // Starts empty, so a hook that never ran would fail the comparison below.
    std::optional<Phase> told;
    // The hook reads a snapshot from inside `stop`, so the service must not hold a lock at that
    // point which `snapshot` also waits for.
    EXPECT_EQ(rig.service.stop(id, [&] { told = rig.service.snapshot().phase; }),
              "/data/Kept/Clip.movo");
    EXPECT_EQ(told, Phase::Finalizing) << "the hook runs before the engine is asked";
    const RecordingSnapshot kept = rig.service.snapshot();
    EXPECT_EQ(kept.phase, Phase::Failed);
    EXPECT_EQ(kept.path, "/data/Kept/Clip.movo");
    EXPECT_EQ(kept.error, "Couldn't save in /videos: Permission denied");
    EXPECT_EQ(rig.recorder->count(Op::Abort), 0u);
    // A failed recording that has a path is dismissed like one without.
    EXPECT_TRUE(rig.service.dismiss(id));
}

// Two errors meet: the start lacks permission and the cleanup after it fails. Caller and snapshot
// get the first, and the second goes to the log alone.
TEST(RecordingService, AFailedAbortIsLoggedAndTheFirstErrorStands) {
    Rig rig;
    log::Capture logs;
    const RecordingId id = rig.reach(Phase::Countdown);
    rig.recorder->answer(Op::Start, Answer::failure(Error::permission_denied()));
    rig.recorder->answer(Op::Abort, Answer::failure(Error::platform("folder busy")));
    EXPECT_EQ(rig.service.start(id, kOutput), std::unexpected(Error::permission_denied()));
    EXPECT_EQ(rig.service.snapshot().error, Error::permission_denied().display());
    // The complete list of records is compared, so a second message or another level would fail as
    // well.
    EXPECT_EQ(
        logs.records(),
        (std::vector<log::Record>{{log::Level::Error, std::string(kTarget),
                                   "recording cleanup failed: platform error: folder busy"}}));
}

// `fault` makes the recorder throw instead of returning an error. The pause, the stop tried after
// it and the abort all throw, and each has to be caught for the service to reach Failed.
TEST(RecordingService, AThrowingRecorderGivesThePanicText) {
    Rig rig;
    log::Capture logs;
    const RecordingId id = rig.reach(Phase::Recording);
    rig.recorder->answer(Op::Pause, Answer::fault());
    rig.recorder->answer(Op::Stop, Answer::fault());
    rig.recorder->answer(Op::Abort, Answer::fault());
    const Error panicked = Error::platform("recording adapter panicked");
    EXPECT_EQ(rig.service.pause(id), std::unexpected(panicked));
    const RecordingSnapshot failed = rig.service.snapshot();
    EXPECT_EQ(failed.phase, Phase::Failed);
    EXPECT_EQ(failed.error, "platform error: recording adapter panicked");
    EXPECT_EQ(rig.recorder->count(Op::Abort), 1u);
    // One message for three throws: the pause error went to the caller, the failed stop is not
    // logged, and the failed abort is.
    EXPECT_EQ(logs.messages(kTarget),
              std::vector<std::string>{
                  "recording cleanup failed: platform error: recording adapter panicked"});
}

// Time counts from the moment start or resume returns until pause or stop is called.
TEST(RecordingService, RecordedTimeRunsOnlyWhileRecording) {
    Rig rig;
    const RecordingId id = rig.reach(Phase::Countdown);
    // The clock moves while the recorder is busy with each call. None of these four spans may
    // appear in the recorded time, so 700 ms of starting still reads as 0.
    rig.recorder->during(Op::Start, [&] { rig.clock.advance(700ms); });
    rig.recorder->during(Op::Pause, [&] { rig.clock.advance(500ms); });
    rig.recorder->during(Op::Resume, [&] { rig.clock.advance(300ms); });
    rig.recorder->during(Op::Stop, [&] { rig.clock.advance(4s); });
    auto elapsed = [&] { return rig.service.snapshot().elapsed_ms; };

    rig.clock.advance(5s);  // the countdown
    ASSERT_TRUE(rig.service.start(id, kOutput));
    EXPECT_EQ(elapsed(), 0u);
    rig.clock.advance(2s);
    EXPECT_EQ(elapsed(), 2000u);
    // The pause itself takes 500 ms and is followed by 10 s of waiting; the time stays at 2000.
    ASSERT_TRUE(rig.service.pause(id));
    rig.clock.advance(10s);
    EXPECT_EQ(elapsed(), 2000u);
    ASSERT_TRUE(rig.service.resume(id));
    // 2000 ms and 999.999 ms make 2999.999 ms, shown as 2999. The next microsecond completes 3000,
    // so the sum is kept finer than it is shown and not rounded at each step.
    rig.clock.advance(999'999us);
    EXPECT_EQ(elapsed(), 2999u);  // whole milliseconds, rounded down
    rig.clock.advance(1us);
    ASSERT_TRUE(rig.service.stop(id));
    EXPECT_EQ(elapsed(), 3000u);
    // Once stopped, the time is fixed and no longer follows the clock.
    rig.clock.advance(1h);
    EXPECT_EQ(elapsed(), 3000u);

    // A failure keeps the time recorded up to it.
    Rig failing;
    const RecordingId second = failing.reach(Phase::Recording);
    failing.clock.advance(1000ms);
    failing.recorder->answer(Op::CheckHealth, Answer::failure(Error::platform("disk full")));
    // A health check leaves the recording running: its time counts.
    failing.recorder->during(Op::CheckHealth, [&] { failing.clock.advance(250ms); });
    // 1000 ms before the check and 250 ms during it give 1250. The failure ends the count, so the
    // minute that follows adds nothing.
    EXPECT_FALSE(failing.service.check_health());
    failing.clock.advance(1min);
    EXPECT_EQ(failing.service.snapshot().elapsed_ms, 1250u);
    EXPECT_TRUE(failing.service.dismiss(second));
    // Dismissing also clears the recorded time.
    EXPECT_EQ(failing.service.snapshot().elapsed_ms, 0u);
}

TEST(RecordingService, RecordedTimeStopsAtTheLargestMillisecondCount) {
    Rig rig;
    const RecordingId id = rig.reach(Phase::Recording);
    // One below the largest 32-bit number, so this value must still be exact.
    rig.clock.advance(std::chrono::milliseconds(4'294'967'294));
    EXPECT_EQ(rig.service.snapshot().elapsed_ms, 4'294'967'294u);
    // Fifty days are 4,320,000,000 ms, more than the whole 32-bit range. A count that wrapped
    // round would read 25,032,702 here; the expected value stays at the maximum.
    rig.clock.advance(24h * 50);
    EXPECT_EQ(rig.service.snapshot().elapsed_ms, 4'294'967'295u);
    // The cap also holds for the time fixed by a stop, and it is written as a plain number in the
    // JSON.
    ASSERT_TRUE(rig.service.stop(id));
    EXPECT_EQ(json::write(rig.service.snapshot()).value().find("\"elapsedMs\":4294967295,") !=
                  std::string::npos,
              true);
}

// The calls come from a second thread while the recorder is inside `pause`, so they meet the
// service in its short-lived Pausing phase.
TEST(RecordingService, APortCallUnderWayKeepsEveryOtherChangeOut) {
    Rig rig;
    const RecordingId id = rig.reach(Phase::Recording);
    const std::size_t calls_before = rig.recorder->calls().size();
    RecordingSnapshot during{};
    std::vector<Result<void>> refused;
    // Starts as an error, so the final check passes only if `check_health` really ran and returned
    // success.
    Result<void> health = std::unexpected(Error::cancelled());
    rig.recorder->during(Op::Pause, [&] {
        // Another caller, on its own thread, while the pause is under way.
        std::async(std::launch::async, [&] {
            // `snapshot` has to answer during a call to the recorder. If it waited for that call
            // to end, this thread and the pause waiting on `get` would block each other for good.
            during = rig.service.snapshot();
            // The id is the right one, and stop would be allowed in Recording. The refusals
            // therefore come from the operation under way and not from a wrong id.
            for (Operation operation : {Operation::Start, Operation::Pause, Operation::Resume,
                                        Operation::Stop, Operation::BeginSelection,
                                        Operation::Select, Operation::Cancel, Operation::Dismiss})
                refused.push_back(rig.run(operation, id));
            // A health check is skipped and reports success where the operations above are
            // refused, so its success does not prove that the recorder was asked.
            health = rig.service.check_health();
        }).get();
    });
    ASSERT_TRUE(rig.service.pause(id));
    EXPECT_EQ(during.phase, Phase::Pausing);
    for (const auto& result : refused)
        EXPECT_EQ(result, std::unexpected(Error::capture_in_progress()));
    EXPECT_TRUE(health);
    // Only the pause itself reached the engine.
    EXPECT_EQ(rig.recorder->calls().size(), calls_before + 1);
    // The refused calls left no trace: the pause finishes as if it had been alone.
    EXPECT_EQ(rig.service.snapshot().phase, Phase::Paused);
}

// In other phases `check_health` returns success without asking the recorder.
TEST(RecordingService, HealthIsAskedOnlyOfARunningOrPausedRecording) {
    Rig rig;
    rig.reach(Phase::Countdown);
    // This snapshot gives the base number; the check and the snapshot after it each take one more.
    const std::uint32_t revision = rig.service.snapshot().revision;
    EXPECT_TRUE(rig.service.check_health());
    EXPECT_EQ(rig.service.snapshot().revision, revision + 2);  // the check took a snapshot
    EXPECT_EQ(rig.recorder->count(Op::CheckHealth), 0u);

    Rig paused;
    const RecordingId id = paused.reach(Phase::Paused);
    EXPECT_TRUE(paused.service.check_health());
    EXPECT_EQ(paused.recorder->calls().back(),
              (ScriptedRecorder::Call{Op::CheckHealth, id, {}, {}, {}}));
    // A check that finds nothing wrong leaves a paused recording paused.
    EXPECT_EQ(paused.service.snapshot().phase, Phase::Paused);

    // During a stop the check is skipped without asking the engine.
    Result<void> health = std::unexpected(Error::cancelled());
    // The hook runs inside `stop`, and the check comes from another thread, as it would from a
    // separate caller.
    paused.recorder->during(Op::Stop, [&] {
        health =
            std::async(std::launch::async, [&] { return paused.service.check_health(); }).get();
    });
    ASSERT_TRUE(paused.service.stop(id));
    EXPECT_TRUE(health);
    // The one call counted is the check made while paused; the one during the stop added none.
    EXPECT_EQ(paused.recorder->count(Op::CheckHealth), 1u);
}

// A target is an object whose `kind` names its alternative. These strings are the form other
// readers depend on, so they are compared in full.
TEST(RecordingService, TargetsAndSnapshotsTravelInTheirJsonForms) {
    const RecordingTarget region = RecordingTarget::Region{geometry::DisplayId{3}, {1, 2, 30, 40}};
    // Coordinates are written with a decimal point, as 1.0, but whole numbers such as 1 are
    // accepted when reading.
    EXPECT_EQ(
        json::write(region).value(),
        R"({"kind":"region","display":3,"rect":{"x":1.0,"y":2.0,"width":30.0,"height":40.0}})");
    EXPECT_EQ(json::write(RecordingTarget(RecordingTarget::Window{window::WindowId{77}})).value(),
              R"({"kind":"window","window":77})");
    EXPECT_EQ(json::read<RecordingTarget>(
                  R"({"kind":"region","display":3,"rect":{"x":1,"y":2,"width":30,"height":40}})")
                  .value(),
              region);
    // `kind` may come last, and a `rect` that belongs to another alternative is ignored for a
    // display.
    EXPECT_EQ(json::read<RecordingTarget>(
                  R"({"display":5,"rect":{"x":1,"y":2,"width":3,"height":4},"kind":"display"})")
                  .value(),
              RecordingTarget(RecordingTarget::Display{geometry::DisplayId{5}}));

    struct Failure {
        std::string json;
        std::string message;
    };
    // A tag, once known, decides which fields are required: a region without `rect` fails, and an
    // unknown kind lists the three accepted ones. A rectangle needs all four of its numbers.
    const Failure failures[] = {
        {R"({"kind":"region","display":3})", "missing field `rect`"},
        {R"({"display":3})", "missing field `kind`"},
        {R"({"kind":"screen"})",
         "unknown variant `screen`, expected one of `region`, "
         "`display`, `window`"},
        {R"({"kind":"window","window":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"kind":"region","display":3,"rect":{"x":1,"y":2,"width":3}})",
         "missing field `height`"},
        {"null", "invalid type: null, expected internally tagged enum RecordingTarget"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(json::read<RecordingTarget>(f.json).error().message(), f.message) << f.json;

    // The members are given by position: revision, id, phase, milliseconds, path and error. An
    // absent path is written as null, and the quotes inside the error are escaped.
    const RecordingSnapshot failed{7,    RecordingId{2}, Phase::Failed,
                                   1234, std::nullopt,   "platform error: \"x\""};
    EXPECT_EQ(json::write(failed).value(),
              R"({"revision":7,"id":2,"phase":"failed","elapsedMs":1234,"path":null,)"
              R"("error":"platform error: \"x\""})");
    EXPECT_EQ(json::read<RecordingSnapshot>(json::write(failed).value()).value(), failed);
    // A short-lived phase has a JSON name too, since a snapshot taken during a stop can contain
    // it.
    EXPECT_EQ(json::read<RecordingPhase>(R"("finalizing")").value(), Phase::Finalizing);

    // `RecordingPhase` is described although it is not asked for, because the snapshot has a field
    // of that type.
    const auto descriptions = json::describe_types<RecordingTarget, RecordingSnapshot>();
    const json::TypeDescription& target = *descriptions.find("RecordingTarget");
    EXPECT_EQ(target.tag, "kind");
    // The indices follow declared order: alternative 0 is the region, and its field 1 is `rect`.
    EXPECT_EQ(target.variants[0].fields[1].doc,
              "Coordinates local to the display, in logical points.");
    EXPECT_EQ(descriptions.find("RecordingSnapshot")->fields[5].doc,
              "Why the recording failed; the segments finished before it are kept.");
    // The transition table above covers seven phases. The other four include Pausing and
    // Finalizing, which tests see only while a call is under way.
    EXPECT_EQ(descriptions.find("RecordingPhase")->variants.size(), 11u);
}

}  // namespace
}  // namespace pimo_capture_core::recording
