// The quit gate: its stages, the output guards, the final wait (over a clock moved by hand, a
// scripted recorder and a scripted update server), and Restart to Update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/shell/shutdown.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/manual_steady_clock.hpp"
#include "core/tests/support/scripted_recorder.hpp"
#include "core/tests/support/update_doubles.hpp"

namespace pimo_capture_lib::shell::shutdown {
namespace {

namespace core = pimo_capture_core;
namespace support = pimo_capture_core::test_support;
using namespace std::chrono_literals;
using Op = support::ScriptedRecorder::Op;

// The log target the expected messages are matched against. It leaves out the shell part of the
// namespace, so it can't be derived from the scope of this code.
constexpr std::string_view kTarget = "pimo_capture_lib::shutdown";

// What the gate did to the world outside it.
struct Rig {
    support::ManualSteadyClock clock;
    std::shared_ptr<support::ScriptedRecorder> recorder =
        std::make_shared<support::ScriptedRecorder>();
    // Built from the recorder and the clock, so both must stay declared above it: members are
    // initialised in the order of declaration.
    core::recording::RecordingService recording{recorder, clock.source()};
    std::shared_ptr<support::FakeUpdateServer> server =
        std::make_shared<support::FakeUpdateServer>();
    core::update::UpdateService updates{"1.0.0", server,
                                        std::make_shared<support::FakeAppLocator>(), nullptr};
    int exits = 0;
    int restarts = 0;
    int leaves_cancelled = 0;
    int sleeps = 0;
    int stop_refusals = 0;  // stops refused before one goes through
    std::vector<std::string> toasts;
    // Run at every poll, before the clock moves on.
    std::function<void()> at_poll;
    // Filled at the end of the constructor, once the steps are complete. As the last member it is
    // destroyed first, while the recording and update services its steps point to still exist.
    std::optional<Shutdown> gate;

    // The steps capture this and the addresses of two members, so a Rig has to stay where it was
    // built. A test passes adjust to replace or add single steps before the gate takes them.
    explicit Rig(std::function<void(Steps&)> adjust = {}) {
        Steps steps{
            .cancel_editor_leaves = [this] { ++leaves_cancelled; },
            .recording = &recording,
            .stop_recording = [this](core::recording::RecordingId id) -> core::Result<void> {
                // Refuses and counts down in one expression: with stop_refusals at 1, the first
                // call returns busy and leaves 0, and the second goes on to the real stop.
                if (stop_refusals > 0 && stop_refusals--)
                    return std::unexpected(core::Error::platform("busy"));
                auto stopped = recording.stop(id);
                if (!stopped)
                    return std::unexpected(stopped.error());
                return {};
            },
            .updates = &updates,
            .exit = [this] { ++exits; },
            .restart = [this] { ++restarts; },
            .warn = [this](const std::string& title) { toasts.push_back(title); },
            .clock = {[this] { return clock.now(); },
                      [this](std::chrono::milliseconds pause) {
                          // Counted before the hook runs, so a hook that reads sleeps sees the
                          // number of the poll it is in, 1 at the first.
                          ++sleeps;
                          if (at_poll)
                              at_poll();
                          // Time passes for the gate only here, by exactly the pause it asked for,
                          // so a wait of minutes costs the test no real time.
                          clock.advance(pause);
                      }},
        };
        if (adjust)
            adjust(steps);
        gate.emplace(std::move(steps));
    }

    core::recording::RecordingId countdown() {
        auto id = recording.begin_selection().value();
        // An ASSERT can't be used in a function that returns a value, so a refused selection is
        // recorded as a failure and the id is still returned.
        EXPECT_TRUE(recording.select(
            id, core::recording::RecordingTarget::Display{core::geometry::DisplayId{1}}, {}));
        return id;
    }
    void download_update() {
        // The answer must be in place before check is called. The 2.0.0 offered is above the 1.0.0
        // the service was built with, which makes it an update.
        server->on_check =
            []() -> std::expected<std::optional<std::string>, core::update::UpdateError> {
            return "2.0.0";
        };
        updates.check(std::chrono::system_clock::now());
    }
};

TEST(ShutdownGate, StagesMoveOnlyAsTheTableAllows) {
    // Editors that stay open keep the gate in Leaving until they answer.
    Rig rig([](Steps& steps) { steps.ask_editors_to_leave = [] {}; });
    auto& gate = *rig.gate;
    EXPECT_EQ(gate.stage(), Stage::Running);
    EXPECT_TRUE(gate.accepts_work());

    gate.begin();  // only from Leaving
    EXPECT_EQ(gate.stage(), Stage::Running);

    gate.request_quit(QuitReason::Quit);
    EXPECT_EQ(gate.stage(), Stage::Leaving);
    EXPECT_FALSE(gate.accepts_work());
    EXPECT_TRUE(gate.begin_output().has_value()) << "an editor saving before it leaves";

    gate.cancel();  // an editor refused
    EXPECT_EQ(gate.stage(), Stage::Running);

    gate.request_quit(QuitReason::Quit);
    gate.request_quit(QuitReason::Update);  // ignored: one quit at a time
    // Runs through to the end within this call, as no output is held and no recording is active,
    // so the next line already finds Finished.
    gate.begin();
    EXPECT_EQ(gate.stage(), Stage::Finished);
    EXPECT_EQ(rig.exits, 1);
    EXPECT_EQ(rig.restarts, 0) << "the second request's reason was not taken";
    EXPECT_TRUE(gate.is_finished());
    // The same call succeeded in Leaving above; from Finished on, a new output is refused as
    // cancelled.
    EXPECT_EQ(gate.begin_output().error(), core::Error::cancelled());

    gate.cancel();  // too late: the exit is on its way
    gate.request_quit(QuitReason::Quit);
    EXPECT_EQ(gate.stage(), Stage::Finished);
    EXPECT_EQ(rig.exits, 1);
}

// With no step set for asking editors, the request goes from Running to Finished within the call,
// and nothing is pending that would need a poll. The second request finds the gate Finished and
// must not cause a second exit.
TEST(ShutdownGate, WithoutEditorsAQuitFinishesAtOnce) {
    Rig rig;
    rig.gate->request_quit(QuitReason::Quit);
    rig.gate->request_quit(QuitReason::Quit);
    EXPECT_EQ(rig.gate->stage(), Stage::Finished);
    EXPECT_EQ(rig.exits, 1);
    EXPECT_EQ(rig.sleeps, 0);
}

TEST(ShutdownGate, FinalizeCancelsACountdownAndStopsARecording) {
    {
        Rig rig;
        rig.countdown();
        rig.gate->request_quit(QuitReason::Quit);
        // A countdown has recorded nothing yet, so it ends in Idle, unlike the started recording
        // below, which ends in Completed.
        EXPECT_EQ(rig.recording.snapshot().phase, core::recording::RecordingPhase::Idle);
        EXPECT_EQ(rig.exits, 1);
    }
    {
        Rig rig;
        auto id = rig.countdown();
        ASSERT_TRUE(rig.recording.start(id, "/tmp/quit.movo"));
        // The first stop is refused and is tried again at the next poll.
        rig.stop_refusals = 1;
        // Has to exist before the quit, because the message checked below is logged during that
        // call.
        core::log::Capture log;
        rig.gate->request_quit(QuitReason::Quit);
        // The refusal comes from the rig's own step, before the service is reached, so the
        // recorder sees only the second try. The single sleep counted below lies between the two.
        EXPECT_EQ(rig.recorder->count(Op::Stop), 1u);
        EXPECT_EQ(rig.recording.snapshot().phase, core::recording::RecordingPhase::Completed);
        EXPECT_EQ(rig.exits, 1);
        EXPECT_EQ(rig.sleeps, 1);
        EXPECT_TRUE(log.contains(core::log::Level::Error, kTarget,
                                 "finalize before quit failed: platform error: busy"));
    }
}

TEST(ShutdownGate, FinalizeWaitsForAnOutputAndHoldsTheLogoutMeanwhile) {
    int held = 0;
    int released = 0;
    Rig rig([&](Steps& steps) {
        // The function handed back ends the hold. With held and released both expected to be 1,
        // the hold is taken once for the whole wait, not once per poll, and is let go again.
        steps.hold_logout = [&] {
            ++held;
            return std::function<void()>([&] { ++released; });
        };
    });
    // Kept in an optional so that the hook can drop the guard, and so end the output, in the
    // middle of the wait.
    std::optional<OutputGuard> guard = rig.gate->begin_output().value();
    rig.at_poll = [&] {
        EXPECT_EQ(rig.exits, 0);
        // The guard goes during the tenth sleep, so the gate finds no output when it looks again
        // and must not sleep an eleventh time.
        if (rig.sleeps == 10)
            guard.reset();
    };
    rig.gate->request_quit(QuitReason::Quit);
    EXPECT_EQ(rig.sleeps, 10);
    EXPECT_EQ(rig.exits, 1);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(rig.gate->outputs(), 0u);
}

TEST(ShutdownGate, PastTheDeadlineTheQuitIsGivenUpAndWorkGoesOn) {
    Rig rig;
    core::log::Capture log;
    // Held until the test ends, so the wait can end only by its time limit.
    auto guard = rig.gate->begin_output().value();
    rig.gate->request_quit(QuitReason::Quit);
    // The quotient is 2600 polls: pauses of 50 ms that add up to 130 000 ms on the clock moved by
    // hand.
    EXPECT_EQ(rig.sleeps, 130'000 / 50);
    EXPECT_EQ(rig.exits, 0);
    EXPECT_EQ(rig.gate->stage(), Stage::Running);
    EXPECT_TRUE(rig.gate->accepts_work());
    EXPECT_EQ(rig.leaves_cancelled, 1);
    EXPECT_EQ(rig.toasts, std::vector<std::string>{"A video is still saving"});
    EXPECT_TRUE(log.contains(core::log::Level::Error, kTarget,
                             "quit deferred: native output has not finished"));
    EXPECT_EQ(rig.gate->outputs(), 1u) << "the output keeps its guard";
}

TEST(ShutdownGate, RestartToUpdate) {
    {  // nothing downloaded: nothing quits
        Rig rig;
        core::log::Capture log;
        rig.gate->restart_to_update();
        EXPECT_EQ(rig.gate->stage(), Stage::Running);
        // Neither counter ever goes down, so a sum of 0 means that both are 0.
        EXPECT_EQ(rig.exits + rig.restarts, 0);
        EXPECT_TRUE(log.contains(core::log::Level::Warn, kTarget,
                                 "Restart to Update without a downloaded update"));
    }
    {  // downloaded and installed: a restart
        Rig rig;
        rig.download_update();
        rig.gate->restart_to_update();
        EXPECT_EQ(rig.server->installs, 1);
        EXPECT_EQ(rig.restarts, 1);
        EXPECT_EQ(rig.exits, 0);
        EXPECT_TRUE(rig.gate->is_finished());
    }
    {  // a plain quit installs a ready update too, and exits
        Rig rig;
        rig.download_update();
        rig.gate->request_quit(QuitReason::Quit);
        // The reason for the quit changes only the way out: the install happens here as in the
        // block above, but Quit ends in exit where Update ends in restart.
        EXPECT_EQ(rig.server->installs, 1);
        EXPECT_EQ(rig.exits, 1);
        EXPECT_EQ(rig.restarts, 0);
    }
    {  // the install fails: the update's quit is given up
        Rig rig;
        rig.download_update();
        // Makes only the install fail; the check before it has already succeeded, so the gate does
        // get as far as installing.
        rig.server->on_install = [] {
            return std::expected<void, core::update::UpdateError>(
                std::unexpected(core::update::UpdateError::other("disk full")));
        };
        rig.gate->restart_to_update();
        EXPECT_EQ(rig.restarts + rig.exits, 0);
        EXPECT_EQ(rig.gate->stage(), Stage::Running);
        EXPECT_EQ(rig.toasts, std::vector<std::string>{"Couldn't install the update"});
    }
}

// Requests the update quit directly, past the test for a downloaded update that stops
// restart_to_update early. With nothing to install, the gate treats it like a failed install: it
// returns to Running, neither exits nor restarts, and shows the same toast as the full disk above.
TEST(ShutdownGate, NothingInstalledOnAnUpdateQuitShowsItsToast) {
    Rig rig;
    rig.gate->request_quit(QuitReason::Update);
    EXPECT_EQ(rig.restarts + rig.exits, 0);
    EXPECT_EQ(rig.gate->stage(), Stage::Running);
    EXPECT_EQ(rig.toasts, std::vector<std::string>{"Couldn't install the update"});
}

}  // namespace
}  // namespace pimo_capture_lib::shell::shutdown
