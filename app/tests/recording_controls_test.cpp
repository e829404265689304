/*
 * Checks how recordings are prepared, started, controlled and ended by comparing the service's
 * phase, the calls made on the recorder and the exact order of outside effects. `Harness` joins a
 * `RecordingService` to a scripted recorder and to an `Environment` whose callbacks append strings
 * to one mutex-guarded list. A test usually takes a recording to a phase with `to()`, scripts
 * answers or hooks, runs a control, `prepare` or the start task, and then reads that list.
 * Preparation adds a fake capture platform and a temporary folder; the start task runs on a task
 * runtime with pacers that skip waiting, freeze it or use the steady clock. The callbacks hold the
 * harness's address, so an environment must not be used after its harness is gone.
 */
#include "app/src/recording/controls.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/capture_platform.hpp"
#include "core/tests/support/manual_steady_clock.hpp"
#include "core/tests/support/scripted_recorder.hpp"

namespace pimo_capture_lib::recording {
namespace {

namespace fs = std::filesystem;
namespace support = pimo_capture_core::test_support;
using Op = support::ScriptedRecorder::Op;
using Answer = support::ScriptedRecorder::Answer;
using P = RecordingPhase;
using core::Error;
using core::geometry::DisplayId;
using core::geometry::Rect;
using core::recording::RecordingTarget;
using core::recording::options::RecordingOptions;

// The log target by which captured messages are picked out. It has to match the target the
// controls log under: with a different one, the checks that expect no messages would pass whatever
// was logged.
constexpr std::string_view kTarget = "pimo_capture_lib::recording";

// The rectangle is relative to the display's own origin, not to the desktop; the preparation tests
// rely on that difference when they use display 2.
RecordingTarget region(Rect rect, std::uint32_t display = 1) {
    return RecordingTarget::Region{DisplayId{display}, rect};
}

// A recording service over a scripted recorder, and an environment that records what the
// controls reach outside it.
class Harness {
  public:
    support::ManualSteadyClock clock;
    std::shared_ptr<support::ScriptedRecorder> recorder =
        std::make_shared<support::ScriptedRecorder>();
    // Built from `recorder` and `clock`, so both have to stay declared above it: members are
    // initialised in declaration order.
    RecordingService service{recorder, clock.source()};
    std::mutex transition;

    // Returns a fresh environment on each call, but its callbacks and pointers all lead back to
    // this harness. Copies of it therefore write to the same event list, and a test can replace
    // one callback, as the start task tests do with `publish`, without changing the harness.
    Environment env() {
        Environment env;
        env.service = &service;
        env.transition_lock = &transition;
        env.publish = [this](std::uint32_t countdown) {
            note("publish " + std::to_string(countdown));
        };
        // A toast without detail is recorded with "-" in its place, so a missing detail can be
        // told apart from an empty one.
        env.warn = [this](std::string title, std::optional<std::string> detail) {
            note("toast " + title + ": " + detail.value_or("-"));
        };
        env.note_start = [this](RecordingId id) { note(fmt::format("started {}", id.value)); };
        env.list_recent = [this](const std::string& path, RecordingId id) {
            note(fmt::format("recent {} of {}", path, id.value));
        };
        env.open_editor = [this](const std::string& path) { note("editor " + path); };
        env.close_selection = [this](RecordingId id) {
            note("close selection " + std::to_string(id.value));
        };
        // Notes the request without running the control. The `finish` tests can therefore check
        // which control was chosen while the recording stays in its phase.
        env.spawn_control = [this](RecordingId id, RecordingControl control) {
            note(fmt::format("spawn {} {}", id.value, name(control)));
        };
        // Returns at once, so retry loops run without real waiting and the number of waits can
        // still be counted.
        env.sleep = [this](std::chrono::nanoseconds) { note("sleep"); };
        return env;
    }

    // Locked because callbacks may run on the task runtime's threads while the test thread reads
    // the list.
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, which the caller can compare or filter while other
    // threads keep adding events.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> events_without_sleeps() {
        auto all = events();
        std::erase(all, "sleep");
        return all;
    }
    long sleeps() {
        auto all = events();
        return std::count(all.begin(), all.end(), std::string("sleep"));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // A new recording taken to a phase that stays put.
    RecordingId to(RecordingPhase phase) {
        // Each phase is reached through the service's own operations, in order, leaving at the
        // first match. Idle, for example, goes through select, start, stop and dismiss, so the id
        // returned belongs to a recording that has already ended. The recorder calls made on the
        // way stay in its log: a test that starts from Recording already has one Start there.
        auto id = service.begin_selection().value();
        if (phase == P::Selecting)
            return id;
        EXPECT_TRUE(service.select(id, region({0, 0, 100, 100}), {}));
        if (phase == P::Countdown)
            return id;
        EXPECT_TRUE(service.start(id, "/videos/Recording.mp4"));
        if (phase == P::Paused) {
            EXPECT_TRUE(service.pause(id));
        }
        // Idle shares the stop with Completed because a recording must be completed before it can
        // be dismissed.
        if (phase == P::Completed || phase == P::Idle) {
            EXPECT_TRUE(service.stop(id));
        }
        if (phase == P::Idle) {
            EXPECT_TRUE(service.dismiss(id));
        }
        if (phase == P::Failed) {
            // The answers are scripted for one call each, so a test that continues from Failed
            // does not inherit a failing Stop. Stop fails first and the Abort that follows
            // succeeds, which leaves the service in Failed.
            recorder->answer_once(Op::Stop, Answer::failure(Error::platform("disk full")));
            recorder->answer_once(Op::Abort, Answer::success());
            EXPECT_FALSE(service.stop(id));
        }
        // Catches a phase that this ladder does not lead to, such as Starting or Pausing: those
        // last only while a recorder call is under way and cannot be returned as a resting state.
        EXPECT_EQ(service.snapshot().phase, phase);
        return id;
    }

  private:
    std::mutex mutex_;  // guards `events_`
    std::vector<std::string> events_;
};

TEST(RecordingHudText, KeysInOrderWithBoundsOrNull) {
    RecordingSnapshot snapshot{.revision = 7,
                               .id = RecordingId{3},
                               .phase = P::Countdown,
                               .elapsed_ms = 0,
                               .path = std::nullopt,
                               .error = std::nullopt};
    EXPECT_EQ(hud_state_text(snapshot, 2, std::nullopt),
              R"({"snapshot":{"revision":7,"id":3,"phase":"countdown","elapsedMs":0,"path":null,)"
              R"("error":null},"countdown":2,"bounds":null})");
    snapshot.phase = P::Failed;
    snapshot.error = "the window closed";
    EXPECT_EQ(hud_state_text(snapshot, 0, Rect{1920.5, 40, 640, 360}),
              R"({"snapshot":{"revision":7,"id":3,"phase":"failed","elapsedMs":0,"path":null,)"
              R"("error":"the window closed"},"countdown":0,)"
              R"("bounds":{"x":1920.5,"y":40.0,"width":640.0,"height":360.0}})");
}

TEST(RecordingUi, BoundsOnlyForTheRecordingPrepared) {
    RecordingUi ui;
    EXPECT_EQ(ui.bounds_for(RecordingId{1}), std::nullopt);
    ui.remember(RecordingId{1}, Rect{10, 20, 30, 40});
    EXPECT_EQ(ui.bounds_for(RecordingId{1}), (Rect{10, 20, 30, 40}));
    EXPECT_EQ(ui.bounds_for(RecordingId{2}), std::nullopt) << "another recording was selected";
    // The record holds one recording at a time. Remembering recording 2 without bounds replaces
    // the entry of recording 1, so the old rectangle cannot be shown for a later recording.
    ui.remember(RecordingId{2}, std::nullopt);
    EXPECT_EQ(ui.bounds_for(RecordingId{1}), std::nullopt) << "a window target empties the record";

    // The start, for the recording last started only.
    const pimo_capture_core::time::SysTime at{std::chrono::seconds(1'700'000'000)};
    EXPECT_EQ(ui.started_at(RecordingId{2}), std::nullopt);
    ui.started(RecordingId{2}, at);
    EXPECT_EQ(ui.started_at(RecordingId{2}), at);
    ui.started(RecordingId{3}, at + std::chrono::seconds(5));
    EXPECT_EQ(ui.started_at(RecordingId{2}), std::nullopt);
}

// Checks both ends of the range and the first code past it: 4 is still a control and 5 gives none.
// The codes are numbers that cross an interface, so reordering the controls would change what a
// sent code means.
TEST(RecordingControlCodes, ZeroToFourElseNone) {
    EXPECT_EQ(control_of(0), RecordingControl::Pause);
    EXPECT_EQ(control_of(4), RecordingControl::Dismiss);
    EXPECT_EQ(control_of(5), std::nullopt);
    EXPECT_EQ(name(*control_of(2)), "Stop");
}

TEST(FinishRecording, ActsByPhaseAndRefusesAnotherRecording) {
    struct Case {
        RecordingPhase phase;
        std::optional<std::string> spawned;  // none: the command is refused with `busy`
    };
    const Case cases[] = {
        {P::Selecting, "Cancel"},  {P::Countdown, "Cancel"}, {P::Recording, "Stop"},
        {P::Paused, "Stop"},       {P::Idle, std::nullopt},  {P::Completed, std::nullopt},
        {P::Failed, std::nullopt},
    };
    for (const auto& [phase, spawned] : cases) {
        Harness h;
        // A new harness for each case, since the phase reached by one case would prevent the next
        // from beginning its own selection.
        auto id = h.to(phase);
        auto env = h.env();
        auto answer = finish(env, id);
        if (spawned) {
            EXPECT_TRUE(answer) << int(phase);
            EXPECT_EQ(h.events(),
                      std::vector<std::string>{fmt::format("spawn {} {}", id.value, *spawned)});
        } else {
            EXPECT_EQ(answer, std::unexpected(ipc::IpcError::busy())) << int(phase);
            EXPECT_TRUE(h.events().empty());
        }
        // The id is judged before the phase. Even where the recording's own id is refused with
        // `busy`, as in Idle, another id gets `session_ended`.
        EXPECT_EQ(finish(env, RecordingId{id.value + 1}),
                  std::unexpected(ipc::IpcError::session_ended()));
    }
    // The transitions: a finish that arrives while a port call is under way.
    for (auto [op, setup] : {std::pair{Op::Start, P::Countdown}, std::pair{Op::Pause, P::Recording},
                             std::pair{Op::Stop, P::Recording}}) {
        Harness h;
        auto id = h.to(setup);
        auto env = h.env();
        // Stays empty if the hook is not called, and an empty optional is unequal to the expected
        // error. The check after the call therefore also proves that the recorder call was
        // reached.
        std::optional<std::expected<void, ipc::IpcError>> during;
        // The hook runs inside the recorder call, when the service is in the passing phase
        // (Starting, Pausing or Finalizing). Calling `finish` from here tests these phases without
        // threads or timing.
        h.recorder->during(op, [&] { during = finish(env, id); });
        if (op == Op::Start)
            (void)h.service.start(id, "/videos/A.mp4");
        else if (op == Op::Pause)
            (void)h.service.pause(id);
        else
            (void)h.service.stop(id);
        EXPECT_EQ(during, std::unexpected(ipc::IpcError::busy())) << int(op);
    }
}

TEST(RecordingControls, AStaleControlDoesNothing) {
    Harness h;
    auto id = h.to(P::Recording);
    // Tries the five controls with an id one above the current recording's. The recorder log must
    // still hold just the Start made by `to()`, and not even a publication may appear.
    for (int code = 0; code <= 4; ++code)
        control_on_worker(h.env(), RecordingId{id.value + 1}, *control_of(code));
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(h.recorder->ops(), std::vector<Op>{Op::Start});
    EXPECT_EQ(h.service.snapshot().phase, P::Recording);
}

TEST(RecordingControls, PauseMeetingAPauseUnderWaySucceedsQuietly) {
    Harness h;
    auto id = h.to(P::Recording);
    auto env = h.env();
    // The outer Pause enters the recorder, whose hook issues the second Pause while the first is
    // unfinished. Both run on one thread, so the inner one could not wait for the outer to finish;
    // it has to return by itself.
    h.recorder->during(Op::Pause, [&] { control_on_worker(env, id, RecordingControl::Pause); });
    pimo_capture_core::log::Capture log;
    control_on_worker(env, id, RecordingControl::Pause);
    // One publication for each of the two controls, and no sleep between them: a pause that finds
    // a pause under way counts as done and is not retried.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"publish 0", "publish 0"}));
    EXPECT_TRUE(log.messages(kTarget).empty());
    EXPECT_EQ(h.service.snapshot().phase, P::Paused);
}

TEST(RecordingControls, PauseOnPausedGivesUpAfterEightyAttempts) {
    Harness h;
    auto id = h.to(P::Paused);
    pimo_capture_core::log::Capture log;
    control_on_worker(h.env(), id, RecordingControl::Pause);
    // The waits fall between attempts, so there is one fewer than the attempts: 80 attempts give
    // 79 sleeps. The last refusal is reported without a further wait.
    EXPECT_EQ(h.sleeps(), kControlAttempts - 1);
    EXPECT_EQ(log.messages(kTarget),
              std::vector<std::string>{
                  "recording control Pause failed: a capture session is already active"});
    // The toast comes before the publication, and the sleeps are filtered out so that the order of
    // these two can be compared directly.
    EXPECT_EQ(h.events_without_sleeps(),
              (std::vector<std::string>{
                  "toast Couldn't complete recording action: a capture session is already active",
                  "publish 0"}));
}

TEST(RecordingControls, StopListsThenOpensAndASecondStopIsNoFailure) {
    Harness h;
    auto id = h.to(P::Recording);
    // The recorder answers with a path that differs from the one given at the start. Recent and
    // the editor must both use the answered path, because the finished file may not be the one
    // first asked for.
    h.recorder->answer(Op::Stop, Answer::path_of("/videos/Recording.movo"));
    control_on_worker(h.env(), id, RecordingControl::Stop);
    // Published once Finalizing, for the HUD's "Saving…", and again at the end.
    EXPECT_EQ(h.events(),
              (std::vector<std::string>{
                  "publish 0", fmt::format("recent /videos/Recording.movo of {}", id.value),
                  "editor /videos/Recording.movo", "publish 0"}));
    EXPECT_EQ(h.service.snapshot().phase, P::Idle);

    // A double click: the second Stop finds its recording dismissed.
    h.clear();
    pimo_capture_core::log::Capture log;
    control_on_worker(h.env(), id, RecordingControl::Stop);
    EXPECT_EQ(h.events(), std::vector<std::string>{"publish 0"});
    EXPECT_TRUE(log.messages(kTarget).empty());

    // Or still Completed, before the first one's dismissal: the second one dismisses it.
    Harness late;
    auto other = late.to(P::Completed);
    control_on_worker(late.env(), other, RecordingControl::Stop);
    // There is no "recent" event here: this Stop did not finish the file itself, it found the
    // recording already Completed. It opens the editor and dismisses, and the single recorder Stop
    // counted below is the one made by `to()`.
    EXPECT_EQ(late.events(),
              (std::vector<std::string>{"editor /videos/Recording.mp4", "publish 0"}));
    EXPECT_EQ(late.recorder->count(Op::Stop), 1u);
}

TEST(RecordingControls, AFailedStopStaysFailedWithTheToast) {
    Harness h;
    auto id = h.to(P::Recording);
    // The first publication happens while the stop is under way and the second after it has
    // failed. The toast lies between them, so the failure is reported before the HUD is told of
    // the Failed phase.
    h.recorder->answer(Op::Stop, Answer::failure(Error::platform("disk full")));
    pimo_capture_core::log::Capture log;
    control_on_worker(h.env(), id, RecordingControl::Stop);
    EXPECT_EQ(h.service.snapshot().phase, P::Failed);
    EXPECT_EQ(log.messages(kTarget),
              std::vector<std::string>{"recording control Stop failed: platform error: disk full"});
    EXPECT_EQ(h.events(), (std::vector<std::string>{
                              "publish 0",
                              "toast Couldn't complete recording action: platform error: disk full",
                              "publish 0"}));
}

// A pause or resume that fails after frames were written keeps the recording, which is listed in
// Recent and left for the failure card; it opens no editor.
TEST(RecordingControls, AFailedPauseOrResumeListsTheKeptRecording) {
    for (auto [from, control] : {std::pair{P::Recording, RecordingControl::Pause},
                                 std::pair{P::Paused, RecordingControl::Resume}}) {
        Harness h;
        auto id = h.to(from);
        // Two answers are needed: the first makes the pause or resume fail, the second lets the
        // service's follow-up Stop return the file that was kept. The phase still ends in Failed,
        // since the action the user asked for did not succeed.
        h.recorder->answer(control == RecordingControl::Pause ? Op::Pause : Op::Resume,
                           Answer::failure(Error::platform("window gone")));
        h.recorder->answer(Op::Stop, Answer::path_of("/videos/Kept.movo"));
        control_on_worker(h.env(), id, control);
        EXPECT_EQ(h.service.snapshot().phase, P::Failed);
        EXPECT_EQ(h.events(),
                  (std::vector<std::string>{
                      fmt::format("recent /videos/Kept.movo of {}", id.value),
                      "toast Couldn't complete recording action: platform error: window gone",
                      "publish 0"}))
            << name(control);
    }
}

TEST(RecordingControls, CancelClosesTheSelectionAndDismissForgets) {
    Harness h;
    auto id = h.to(P::Countdown);
    control_on_worker(h.env(), id, RecordingControl::Cancel);
    // Cancelling in the countdown also has to close the selection, while dismissing a failed
    // recording, further down, produces no such event. Both end in Idle with one publication.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"close selection " + std::to_string(id.value),
                                                    "publish 0"}));
    EXPECT_EQ(h.service.snapshot().phase, P::Idle);

    Harness failed;
    auto lost = failed.to(P::Failed);
    control_on_worker(failed.env(), lost, RecordingControl::Dismiss);
    EXPECT_EQ(failed.service.snapshot().phase, P::Idle);
    EXPECT_EQ(failed.events(), std::vector<std::string>{"publish 0"});
}

TEST(RecordingToggle, ActionByPhase) {
    using A = ToggleAction;
    // Phases at rest either open the recorder, cancel or stop. The four in which a recorder call
    // is under way (Starting, Pausing, Resuming, Finalizing) do nothing, so a shortcut pressed
    // then cannot interfere with the call.
    const std::pair<RecordingPhase, ToggleAction> cases[] = {
        {P::Idle, A::SelectRecorder},   {P::Completed, A::SelectRecorder},
        {P::Failed, A::SelectRecorder}, {P::Selecting, A::Cancel},
        {P::Countdown, A::Cancel},      {P::Recording, A::Stop},
        {P::Paused, A::Stop},           {P::Starting, A::Nothing},
        {P::Pausing, A::Nothing},       {P::Resuming, A::Nothing},
        {P::Finalizing, A::Nothing},
    };
    for (auto [phase, action] : cases)
        EXPECT_EQ(toggle_action(phase), action) << int(phase);
}

// ---- Preparation ----

class PrepareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs apart. The folder is removed but
        // not created, since one test checks that a refused preparation leaves none behind.
        folder = fs::path(::testing::TempDir()) /
                 ("prepare-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        // The second display starts at x = 1920, directly right of the first, so a region on it
        // has different local and desktop coordinates.
        platform->set_displays(std::vector{support::display(1, {0, 0, 1920, 1080}),
                                           support::display(2, {1920, 0, 1280, 1024})});
        platform->set_windows(std::vector{support::window_at(44, {100, 100, 400, 300}, "Editor")});
        platform->set_cursor(std::optional(DisplayId{1}));
    }
    void TearDown() override { fs::remove_all(folder); }

    // Opens a recording selection for a new recording.
    core::capture::SessionId open_selection() {
        // The recording has to exist first: its id is handed to the capture session, which ties
        // the two together. The id is kept in `recording`, while the session's id is returned.
        recording = h.service.begin_selection().value();
        auto session = capture.begin_recording(core::time::local(core::time::SysTime{}), recording,
                                               core::capture::CaptureMode::Region);
        EXPECT_TRUE(session) << session.error();
        return session->id;
    }

    // Builds the input of `prepare` from the fixture's fields. The callbacks read those fields
    // when they are called, so a test may change `refuse_schedule` or `inputs` at any point before
    // the call that uses them.
    Preparation with() {
        return {
            .capture = &capture,
            .service = &h.service,
            .ui = &ui,
            .audio_inputs =
                [this] {
                    // Counts the reads, so that the tests can prove that the inputs are left alone
                    // when no microphone was asked for.
                    ++audio_reads;
                    return core::Result<core::recording::audio::RecordingAudioInputs>(inputs);
                },
            .save_folder = [this] { return core::Result<fs::path>(folder); },
            .file_name_pattern = [this] { return pattern; },
            .now = [] { return core::time::local(core::time::SysTime{}); },
            .schedule = [this](HandOver hand_over) -> std::expected<void, std::string> {
                // Refusing leaves `handed` empty, as a main thread that can no longer be reached
                // would; accepting keeps the hand-over for the test to inspect instead of starting
                // a task.
                if (refuse_schedule)
                    return std::unexpected("the loop has ended");
                handed = hand_over;
                return {};
            },
            .publish =
                [this](std::uint32_t countdown) { h.note(fmt::format("publish {}", countdown)); },
        };
    }

    Harness h;
    // Declared before `capture`, which is constructed from it.
    std::shared_ptr<support::FakeCapturePlatform> platform =
        std::make_shared<support::FakeCapturePlatform>();
    core::capture::CaptureService capture{platform};
    RecordingUi ui;
    RecordingId recording;
    fs::path folder;
    std::string pattern = "{app}";
    core::recording::audio::RecordingAudioInputs inputs;
    int audio_reads = 0;
    bool refuse_schedule = false;
    std::optional<HandOver> handed;
};

TEST_F(PrepareTest, RefusalsLeaveTheRecordingSelectingAndNoFolder) {
    using core::recording::audio::Microphone;
    using core::recording::audio::MicrophonePermission;
    RecordingOptions microphone;
    microphone.audio.microphone = Microphone::Device{"usb-1"};
    // Denied for all the cases, yet only the last may fail because of it: the others ask for no
    // microphone and must be refused for their own reason.
    inputs.permission = MicrophonePermission::Denied;
    struct Case {
        std::string name;
        std::optional<std::uint32_t> other_session;  // the session id is off by this much
        RecordingTarget target;
        RecordingOptions options;
        std::string error;
    };
    // The region case begins at x = 1900 and is 100 wide, so it ends at 2000, past the 1920 of
    // display 1. The window case asks for 45 where 44 is the one listed.
    const Case cases[] = {
        {"closed or other session",
         1,
         region({0, 0, 100, 100}),
         {},
         "the capture session has ended"},
        {"region outside display",
         std::nullopt,
         region({1900, 0, 100, 100}),
         {},
         "invalid request: recording region outside display"},
        {"window not listed",
         std::nullopt,
         RecordingTarget::Window{{45}},
         {},
         "invalid request: window not in selection session"},
        {"microphone refused", std::nullopt, region({0, 0, 100, 100}), microphone,
         "invalid request: Allow microphone access before recording"},
    };
    for (const auto& c : cases) {
        auto session = open_selection();
        if (c.other_session)
            session.value += *c.other_session;
        auto done = prepare(with(), session, c.target, c.options);
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().display(), c.error) << c.name;
        EXPECT_EQ(h.service.snapshot().phase, P::Selecting) << c.name;
        // The checks come before anything is written: a refusal must leave neither the save folder
        // nor a file in it.
        EXPECT_FALSE(fs::exists(folder)) << c.name;
        EXPECT_FALSE(handed) << c.name;
        // Asks the service for the open session because `session` was altered in the first case.
        // Closing the session and cancelling the recording lets the next round open its own.
        auto open = capture.active_session()->id;
        capture.begin_close(open, core::capture::CloseReason::Finished);
        capture.finish_close(open);
        (void)h.service.cancel(recording);
    }
    EXPECT_EQ(audio_reads, 1) << "only the microphone case reads the inputs";
}

TEST_F(PrepareTest, NamesTheMovieAndHandsOverTheRecording) {
    // The rounds build on each other. The first has to be the empty one, because its preparation
    // creates the "Videos" folder into which the later rounds write. Files stay between rounds, so
    // the third finds both "Recording.mp4" and "Recording (2).movo".
    for (std::string taken : {"", "Recording.mp4", "Recording (2).movo"}) {
        if (!taken.empty())
            std::ofstream(folder / "Videos" / taken) << "x";
        auto session = open_selection();
        RecordingOptions options;
        options.countdown_seconds = 5;
        ASSERT_TRUE(prepare(with(), session, region({10, 20, 300, 200}, 2), options));
        EXPECT_EQ(h.service.snapshot().phase, P::Countdown);
        ASSERT_TRUE(handed);
        // A number is taken whatever the extension of the file that has it: "Recording (2).movo"
        // pushes the new name on to "Recording (3).mp4". Comparing the .mp4 names alone would have
        // given (2) again.
        EXPECT_EQ(handed->output.filename(), taken.empty()              ? "Recording.mp4"
                                             : taken == "Recording.mp4" ? "Recording (2).mp4"
                                                                        : "Recording (3).mp4");
        EXPECT_EQ(handed->session, session);
        EXPECT_EQ(handed->recording, recording);
        EXPECT_EQ(handed->countdown_s, 5u);
        // The x of 10 on display 2 becomes 1920 + 10 = 1930 on the desktop, and y stays 20 because
        // that display's origin is at 0.
        EXPECT_EQ(ui.bounds_for(recording), (Rect{1930, 20, 300, 200}))
            << "the region moved by its display's origin";
        capture.begin_close(session, core::capture::CloseReason::Finished);
        capture.finish_close(session);
        (void)h.service.cancel(recording);
        // Emptied so that the next round's check cannot be met by this round's hand-over.
        handed.reset();
    }
    EXPECT_EQ(audio_reads, 0) << "no microphone: the inputs are never read";
}

// A "Videos" folder where no file can be made (as root, a folder of the kernel's) is refused
// before the countdown, saying which folder and why.
TEST_F(PrepareTest, AVideosFolderThatCannotBeWrittenIsRefusedBeforeTheCountdown) {
    fs::create_directories(folder);
    fs::create_directory_symlink("/sys/kernel", folder / "Videos");
    auto session = open_selection();
    auto done = prepare(with(), session, region({0, 0, 100, 100}), {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              Error::platform("Recordings can't be saved in " + (folder / "Videos").string() +
                              ": Permission denied. Choose another save folder in Settings."));
    EXPECT_EQ(h.service.snapshot().phase, P::Selecting);
    EXPECT_FALSE(handed);
}

TEST_F(PrepareTest, AMainThreadThatCannotBeReachedCancelsAndPublishes) {
    auto session = open_selection();
    // The request itself is valid, so preparation gets as far as the hand-over. When that is
    // refused no task would ever count down, so the recording has to be cancelled and the HUD
    // told, or it would stay in its countdown.
    refuse_schedule = true;
    auto done = prepare(with(), session, RecordingTarget::Window{{44}}, {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), Error::platform("the loop has ended"));
    EXPECT_EQ(h.service.snapshot().phase, P::Idle);
    EXPECT_EQ(h.events(), std::vector<std::string>{"publish 0"});
    EXPECT_EQ(ui.bounds_for(recording), std::nullopt);
}

// ---- The start task ----

// Deadlines reached at once: each sleep moves the manual clock to its deadline, and a test's
// hook may act at the n-th sleep.
class ManualPacer final : public Pacer {
  public:
    std::function<void(int)> on_sleep;
    // Has to be declared before `now_`, which is initialised from it. Times are reported relative
    // to this point, so its own value does not show in the tests.
    time_point start = time_point{} + std::chrono::hours(1);

    time_point now() override { return now_.load(); }
    asio::awaitable<bool> sleep_until(time_point deadline) override {
        // The clock moves forward but never back: a deadline already passed leaves it where it is,
        // as a real clock would.
        if (deadline > now_.load())
            now_.store(deadline);
        // Runs after the clock has moved and before the sleeper continues, so what a hook does at
        // sleep n is already visible when the task looks at the recording again. Counting starts
        // at 1.
        if (on_sleep)
            on_sleep(++sleeps_);
        co_return true;
    }
    // Nothing to cut short, since `sleep_until` finishes without suspending.
    void interrupt() override {}
    std::chrono::milliseconds since_start() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_.load() - start);
    }

  private:
    std::atomic<time_point> now_{start};
    std::atomic<int> sleeps_{0};
};

// A coroutine's parameters live in its frame; a lambda's captures would not.
asio::awaitable<void> run_then(shell::tasks::TaskRuntime& tasks,
                               std::shared_ptr<const Environment> env, std::shared_ptr<Pacer> pacer,
                               RecordingId id, std::uint32_t countdown,
                               std::function<void()> then) {
    // `then` is called after the awaited task has returned, which makes it the signal that the
    // task ended. `tasks` is a reference and must outlive this coroutine; the other arguments are
    // owned by its frame.
    co_await run(tasks, std::move(env), std::move(pacer), id, "/videos/Recording.mp4", countdown);
    then();
}

class StartTaskTest : public ::testing::Test {
  protected:
    // Runs the task to its end (at most 60 s).
    void run_task(RecordingId id, std::uint32_t countdown) {
        auto env = std::make_shared<Environment>(h.env());
        // Adds the manual clock's time to the event, so the tests can check when a publication was
        // made as well as its value.
        env->publish = [this](std::uint32_t value) {
            h.note(fmt::format("publish {} at {}", value, pacer->since_start().count()));
        };
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        tasks.spawn("start task", run_then(tasks, env, pacer, id, countdown, [&] {
                        std::lock_guard lock(mutex);
                        done = true;
                        // Notified while the lock is still held: the waiting test thread cannot
                        // return and destroy this local condition variable before the call is
                        // over.
                        ended.notify_all();
                    }));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    }

    Harness h;
    std::shared_ptr<ManualPacer> pacer = std::make_shared<ManualPacer>();
    // Declared last and therefore destroyed first, while the harness and the pacer that its tasks
    // use still exist.
    shell::tasks::TaskRuntime tasks;
};

TEST_F(StartTaskTest, CountsDownOnTheSecondThenStartsAndChecksHealthUntilStopped) {
    auto id = h.to(P::Countdown);
    pacer->on_sleep = [&](int n) {
        // Three sleeps count down to 3000 ms. The fourth and fifth, at 4000 and 5000, each lead to
        // a health check and a publication. The sixth ends with the recording stopped, so no third
        // check and no publication at 6000 follow.
        if (n == 6)  // the third health check's sleep
            (void)h.service.stop(id);
    };
    run_task(id, 3);
    // Zero is published twice at 3000, once when the countdown runs out and once after the start
    // has been noted.
    EXPECT_EQ(h.events(), (std::vector<std::string>{
                              "publish 3 at 0", "publish 2 at 1000", "publish 1 at 2000",
                              "publish 0 at 3000", fmt::format("started {}", id.value),
                              "publish 0 at 3000", "publish 0 at 4000", "publish 0 at 5000"}));
    EXPECT_EQ(h.recorder->ops(),
              (std::vector<Op>{Op::Start, Op::CheckHealth, Op::CheckHealth, Op::Stop}));
}

TEST_F(StartTaskTest, ACancelDuringTheCountdownEndsItSilently) {
    auto id = h.to(P::Countdown);
    pacer->on_sleep = [&](int n) {
        // The first sleep leads to "publish 4 at 1000". The cancel arrives in the second, so 3 is
        // not published and the recorder is not called; the task leaves any publication to whoever
        // cancelled.
        if (n == 2)
            (void)h.service.cancel(id);
    };
    run_task(id, 5);
    EXPECT_EQ(h.events(), (std::vector<std::string>{"publish 5 at 0", "publish 4 at 1000"}));
    EXPECT_TRUE(h.recorder->ops().empty());
}

TEST_F(StartTaskTest, AFailedStartIsOneLineAndOnePublication) {
    auto id = h.to(P::Countdown);
    h.recorder->answer(Op::Start, Answer::failure(Error::platform("no display")));
    h.recorder->answer(Op::Abort, Answer::success());
    pimo_capture_core::log::Capture log;
    run_task(id, 0);
    EXPECT_EQ(log.messages(kTarget),
              std::vector<std::string>{"recording start failed: platform error: no display"});
    // With a countdown of 0 the first publication is the countdown's end and the second reports
    // the failure. No "started" event lies between them, and no health check follows.
    EXPECT_EQ(h.events(), (std::vector<std::string>{"publish 0 at 0", "publish 0 at 0"}));
    EXPECT_EQ(h.recorder->count(Op::CheckHealth), 0u);
    EXPECT_EQ(h.service.snapshot().phase, P::Failed);
}

// A window closed while it is recorded: the health check fails, what was recorded is kept, and
// it is listed in Recent before the failure card is published.
TEST_F(StartTaskTest, AHealthFailureThatKeptTheRecordingListsItInRecent) {
    auto id = h.to(P::Countdown);
    h.recorder->answer(Op::CheckHealth, Answer::failure(Error::platform("window gone")));
    h.recorder->answer(Op::Stop, Answer::path_of("/videos/Kept.movo"));
    run_task(id, 0);
    // The first check comes one second after the start. Its failure makes the service stop the
    // recorder, whose answered path is listed before the publication at 1000.
    EXPECT_EQ(h.events(),
              (std::vector<std::string>{
                  "publish 0 at 0", fmt::format("started {}", id.value), "publish 0 at 0",
                  fmt::format("recent /videos/Kept.movo of {}", id.value), "publish 0 at 1000"}));
    EXPECT_EQ(h.service.snapshot().phase, P::Failed);
}

// A clock that never reaches a deadline: only an interruption, or the runtime's shutdown, ends
// a sleep.
class FrozenPacer final : public Pacer {
  public:
    explicit FrozenPacer(shell::tasks::TaskRuntime& tasks) : sleeper_(tasks) {}
    // A constant time means that a countdown measured by this pacer makes no progress of its own.
    time_point now() override { return time_point{}; }
    asio::awaitable<bool> sleep_until(time_point) override {
        // Waits on the real steady clock for a day, far beyond the 60 seconds the tests allow, so
        // a test that passes shows that the wait was cut short.
        co_return co_await sleeper_.until(std::chrono::steady_clock::now() +
                                          std::chrono::hours(24));
    }
    void interrupt() override { sleeper_.interrupt(); }

  private:
    shell::tasks::Sleeper sleeper_;
};

// The start task on a real runtime, whose waits only end in time when cut short.
class LiveStartTaskTest : public ::testing::Test {
  protected:
    void spawn(RecordingId id, std::uint32_t countdown, std::shared_ptr<Pacer> pacer) {
        auto env = std::make_shared<Environment>(h.env());
        // Tracked before the task is spawned, so an `end` for this id finds the pacer even if it
        // comes before the task has begun to wait.
        started.track(id, pacer);
        tasks->spawn("start task", run_then(*tasks, env, pacer, id, countdown, [this] {
                         std::lock_guard lock(mutex);
                         ended = true;
                         changed.notify_all();
                     }));
    }
    bool wait_for(const std::function<bool()>& condition) {
        // For conditions on `ended` and `joined`, which are changed under this mutex and announced
        // through `changed`. Events and phases change without that signal and need `poll` instead.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), condition);
    }
    // Polls what the task's threads change.
    static bool poll(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Ends the runtime as quitting does. A join that never returns ends the test process: the
    // thread waiting in it still reaches the fixture.
    void quit() {
        // The runtime is destroyed on a thread of its own so that the test thread can put a limit
        // on the wait. `joined` is set after `reset()` has returned, and so proves that the
        // destruction finished.
        std::thread joiner([this] {
            tasks->cancel_blocking();
            tasks.reset();
            std::lock_guard lock(mutex);
            joined = true;
            changed.notify_all();
        });
        if (!wait_for([this] { return joined; })) {
            ADD_FAILURE() << "the task runtime's join still waits a minute after the quit";
            // `_Exit` does not flush the standard streams, so the failure message would be lost
            // without this.
            std::fflush(stdout);
            std::_Exit(1);
        }
        joiner.join();
    }

    Harness h;
    StartTasks started;
    // Held by pointer so that `quit` can destroy the runtime in the middle of a test and a later
    // round can make a new one.
    std::unique_ptr<shell::tasks::TaskRuntime> tasks =
        std::make_unique<shell::tasks::TaskRuntime>();
    std::mutex mutex;  // guards `ended`, `joined`
    std::condition_variable changed;
    bool ended = false;
    bool joined = false;
};

TEST_F(LiveStartTaskTest, ACancelEndsTheCountdownAtOnce) {
    auto id = h.to(P::Countdown);
    auto env = h.env();
    // Connects the Cancel control to the tracked pacer. The harness's own environment leaves this
    // callback unset; here it is what wakes the task from its countdown.
    env.end_start_task = [this](RecordingId id) { started.end(id); };
    spawn(id, 3, std::make_shared<FrozenPacer>(*tasks));
    // Makes sure the task has begun its countdown before the cancel, so that the test covers a
    // wait under way and the order of events is fixed.
    ASSERT_TRUE(poll([&] { return h.events() == std::vector<std::string>{"publish 3"}; }));
    control_on_worker(env, id, RecordingControl::Cancel);
    EXPECT_TRUE(wait_for([this] { return ended; })) << "the countdown still waits for its second";
    // The ending task adds nothing of its own: the last two events both come from the control.
    EXPECT_EQ(h.events(),
              (std::vector<std::string>{"publish 3", "close selection " + std::to_string(id.value),
                                        "publish 0"}));
    EXPECT_TRUE(h.recorder->ops().empty());
    quit();
}

// Quitting cancels the countdown (or stops the recording) without the controls, then ends the
// runtime: the task under way on the steady clock ends and the join returns.
TEST_F(LiveStartTaskTest, QuittingEndsTheTaskInItsCountdownAndInItsHealthChecks) {
    for (bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "countdown");
        auto id = h.to(P::Countdown);
        // A countdown of 3600 seconds cannot run out within the test's limits, so the first round
        // surely quits during it. Zero goes straight to recording, so the second quits among the
        // health checks.
        spawn(id, recording ? 0 : 3600, steady_pacer(*tasks));
        ASSERT_TRUE(poll([&] {
            auto events = h.events();
            return recording
                       ? h.service.snapshot().phase == P::Recording
                       : std::find(events.begin(), events.end(), "publish 3600") != events.end();
        }));
        quit();
        EXPECT_TRUE(ended);
        // The recorder's count runs on across rounds, so the countdown round has to come first: it
        // expects 0 starts, and the recording round then adds the one.
        EXPECT_EQ(h.recorder->count(Op::Start), recording ? 1u : 0u);
        // Ready for the next round.
        tasks = std::make_unique<shell::tasks::TaskRuntime>();
        // Needs no lock, as the old runtime is gone, its joining thread has been joined and the
        // new one has no task yet.
        ended = joined = false;
        if (recording)
            (void)h.service.stop(id);
        else
            (void)h.service.cancel(id);
        h.clear();
    }
}

}  // namespace
}  // namespace pimo_capture_lib::recording
