/*
 * Drives a RecordingDelegate through recording, finished and failed marks and checks the state it
 * keeps or the answer its waitFor gives. Time reaches waitFor only through a RecordingWaitClock, a
 * pair of functions for reading the time and sleeping, so the 15-second limit runs without real
 * waiting. A test first brings the delegate to a state, then waits for a target with a stop token
 * and that clock. Success carries no value worth checking; failure carries the text to compare.
 */
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingOutput.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingOutputState::Kind;

// A clock that only moves when `waitFor` sleeps on it, or when a test moves it.
struct MovedClock {
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    // Both functions hold a pointer to this object, so it must outlive the clock it hands out and
    // stay at its address.
    RecordingWaitClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    now += d;
                    ++sleeps;
                }};
    }
};

TEST(RecordingOutput, WaitForAnswersByTheStateItFinds) {
    struct Case {
        const char* name;
        void (*reach)(RecordingDelegate&);
        Kind target;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"recording, awaited", [](RecordingDelegate& d) { d.markRecording(); }, Kind::recording,
         std::nullopt},
        {"finished, awaited", [](RecordingDelegate& d) { d.markFinished(); }, Kind::finished,
         std::nullopt},
        {"finished before recording", [](RecordingDelegate& d) { d.markFinished(); },
         Kind::recording, "Recording ended before it started"},
        {"failed, recording awaited", [](RecordingDelegate& d) { d.fail("stream stopped"); },
         Kind::recording, "stream stopped"},
        {"failed after finishing",
         [](RecordingDelegate& d) {
             d.markFinished();
             d.fail("stream stopped");
         },
         Kind::finished, "stream stopped"},
        {"still recording, finish awaited", [](RecordingDelegate& d) { d.markRecording(); },
         Kind::finished, "Recording output did not respond within 15 seconds"},
        {"waiting, recording awaited", [](RecordingDelegate&) {}, Kind::recording,
         "Recording output did not respond within 15 seconds"},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        c.reach(delegate);
        MovedClock moved;
        auto outcome = delegate.waitFor(c.target, {}, moved.clock());
        // The answer is turned into an optional error text, so a successful wait equals the
        // nullopt of its case.
        EXPECT_EQ(outcome.has_value() ? std::nullopt : std::optional(outcome.error()), c.failure)
            << c.name;
        // Only the timeout text begins with "Recording output"; it takes 750 sleeps of 20 ms to
        // use up 15 seconds. The other cases must answer without sleeping.
        EXPECT_EQ(moved.sleeps, c.failure && c.failure->starts_with("Recording output") ? 750 : 0)
            << c.name;
    }
}

TEST(RecordingOutput, TheDeadlineIsCheckedBeforeTheState) {
    RecordingDelegate delegate;
    delegate.markRecording();
    std::chrono::steady_clock::time_point start{};
    int reads = 0;
    // The first read sets the deadline at 15 s and the next one lands exactly on it. The wait
    // times out although the awaited state was already there.
    RecordingWaitClock clock{[&] { return start + (reads++ == 0 ? 0s : 15s); },
                             [](std::chrono::milliseconds) {}};
    EXPECT_EQ(delegate.waitFor(Kind::recording, {}, clock),
              std::unexpected(std::string("Recording output did not respond within 15 seconds")));
}

TEST(RecordingOutput, AStopRequestEndsTheWait) {
    RecordingDelegate delegate;
    std::stop_source stop;
    MovedClock moved;
    auto clock = moved.clock();
    // This sleep leaves the time where it is, so the deadline never comes and only the stop
    // request can end the wait.
    clock.sleep = [&](std::chrono::milliseconds) { stop.request_stop(); };
    EXPECT_EQ(delegate.waitFor(Kind::recording, stop.get_token(), clock),
              std::unexpected(std::string("The recording operation was cancelled")));
}

TEST(RecordingOutput, FailedIsNeverLeft) {
    RecordingDelegate delegate;
    delegate.fail("first");
    delegate.markRecording();
    delegate.markFinished();
    EXPECT_EQ(delegate.state(), RecordingOutputState::failed("first"));
    // Later marks leave a failure alone, but a later failure replaces its message.
    delegate.fail("second");
    EXPECT_EQ(delegate.state(), RecordingOutputState::failed("second"));
}

}  // namespace
}  // namespace pimo_capture_native
