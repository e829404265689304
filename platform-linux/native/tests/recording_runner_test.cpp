/*
 * Checks the parts of recording that can be tested without capturing a screen: the runner that
 * admits one operation at a time, the ordering of updates, the decoding of audio options and the
 * package path. The runner tests hold an operation open with promises, so "busy" is a known state
 * and not a matter of timing. The bridge test uses the runner shared by the whole process, so it
 * must let its holder finish before it goes on, or the calls after it would be refused as busy.
 */
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingRunner.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/recording/RecordingSession.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;

using Outcome = std::expected<std::string, RecordingError>;

// Bridge calls block, which the main thread never may.
template <typename Body>
auto offMain(Body body) {
    // The calling thread only waits here and serves no main loop, so a body that needs work done
    // on this thread would hang.
    return std::async(std::launch::async, std::move(body)).get();
}

TEST(RecordingRunner, RefusesASecondOperationAtOnceAndAdmitsTheNextAfterAFailure) {
    RecordingOperations runner;
    // entered says that the first operation is inside the runner; release keeps it there until the
    // refusal has been seen.
    std::promise<void> entered;
    std::promise<void> release;
    auto first = std::async(std::launch::async, [&] {
        return runner.perform({}, [&](std::stop_token) -> Outcome {
            entered.set_value();
            release.get_future().wait();
            return std::unexpected(RecordingError("failed"));
        });
    });
    entered.get_future().wait();
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.perform({}, [](std::stop_token) -> Outcome { return "second"; }),
              std::unexpected(RecordingError(kOperationStillFinishing)));
    // The first operation cannot end before release is set, so a runner that queued would never
    // get here; the bound catches one that waits for a while before refusing.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s) << "refused without waiting";
    release.set_value();
    EXPECT_EQ(first.get(), std::unexpected(RecordingError("failed"))) << "passed on unchanged";
    EXPECT_EQ(runner.perform({}, [](std::stop_token) -> Outcome { return "next"; }), "next");
}

TEST(RecordingRunner, AnOperationThatOutlivesItsCallerKeepsTheRunnerBusyAndLosesItsText) {
    RecordingOperations runner;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> ended = false;
    auto outcome = offMain([&] {
        // The body ignores its stop token, so the 50 ms limit ends only the caller's wait.
        return runBlocking(50ms, RecordingError("timed out"), std::nullopt,
                           [&](std::stop_token stop) {
                               return runner.perform(stop, [&](std::stop_token) -> Outcome {
                                   released.wait();
                                   ended = true;
                                   return "late";
                               });
                           });
    });
    EXPECT_EQ(outcome, std::unexpected(RecordingError("timed out")));
    EXPECT_TRUE(runner.running()) << "the caller gave up, the operation runs on";
    EXPECT_EQ(runner.perform({}, [](std::stop_token) -> Outcome { return ""; }),
              std::unexpected(RecordingError(kOperationStillFinishing)));
    release.set_value();
    // The operation still refers to this test's locals, so the test must outlast it.
    while (runner.running())
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ended);

    std::stop_source cancelled;
    // A token stopped beforehand gives the cancelled error without a call of the body, and the
    // runner stays free.
    cancelled.request_stop();
    bool called = false;
    EXPECT_EQ(runner.perform(cancelled.get_token(),
                             [&](std::stop_token) -> Outcome {
                                 called = true;
                                 return "";
                             }),
              std::unexpected(RecordingError::cancelled()));
    EXPECT_FALSE(called);
    EXPECT_FALSE(runner.running());
}

TEST(RecordingRunner, UpdateOrderAcceptsOnlyNewerPairs) {
    RecordingUpdateOrder fresh;
    // A fresh order counts as standing at 0, 0, and an equal pair is not newer.
    EXPECT_FALSE(fresh.accept(0, 0));
    EXPECT_TRUE(RecordingUpdateOrder{}.accept(0, 1));
    EXPECT_TRUE(RecordingUpdateOrder{}.accept(1, 0));
    struct Case {
        std::uint32_t id, revision;
        bool accepted;
    };
    // The id decides first and the revision only between equal ids: from 3, 5 the pair 4, 0 is
    // newer, while 2, 9 is not.
    for (auto [id, revision, accepted] :
         {Case{3, 5, false}, Case{3, 4, false}, Case{3, 6, true}, Case{4, 0, true},
          Case{2, 9, false}, Case{4294967295u, 0, true}}) {
        RecordingUpdateOrder order{3, 5};
        EXPECT_EQ(order.accept(id, revision), accepted) << id << " " << revision;
        EXPECT_EQ(order.id, accepted ? id : 3u);
    }
    // Read as signed, 4294967295 would be -1, and revision 1 would pass as newer.
    RecordingUpdateOrder top{1, 4294967295u};
    EXPECT_FALSE(top.accept(1, 1)) << "revisions compare unsigned";
}

TEST(RecordingAudioOptions, DecodeTheCoresFormsAndRefuseOthers) {
    auto audio = decodeRecordingAudio(
        R"({"systemAudio":"stereo","microphone":{"kind":"device","id":"usb-1"},"extra":1})");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->systemAudio, "stereo");
    EXPECT_EQ(audio->microphone.kind, "device");
    EXPECT_EQ(audio->microphone.id, "usb-1");
    // Only the shape is checked, not the words: "x" and "y" pass, and a null id counts like a
    // missing one.
    for (const char* accepted : {R"({"systemAudio":"off","microphone":{"kind":"off"}})",
                                 R"({"systemAudio":"x","microphone":{"kind":"y","id":null}})"})
        EXPECT_TRUE(decodeRecordingAudio(accepted)) << accepted;
    for (const char* refused :
         {"", "{", "null", R"({"microphone":{"kind":"off"}})", R"({"systemAudio":"off"})",
          R"({"systemAudio":1,"microphone":{"kind":"off"}})",
          R"({"systemAudio":"off","microphone":{}})"})
        EXPECT_FALSE(decodeRecordingAudio(refused)) << refused;
}

TEST(RecordingBridge, BadAudioOptionsFailBeforeTheRunnerIsTouched) {
    std::promise<void> entered;
    std::promise<void> release;
    auto holder = std::async(std::launch::async, [&] {
        return RecordingOperations::shared().perform({}, [&](std::stop_token) -> Outcome {
            entered.set_value();
            release.get_future().wait();
            return "";
        });
    });
    entered.get_future().wait();
    char error[64] = {};
    // The options "{}" lack both keys. The shared runner is busy at this moment, so an operation
    // tried before the decoding would give the busy error instead.
    EXPECT_FALSE(vq_recording_start(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, "/tmp/x.mp4", "{}", "", error,
                                    sizeof error));
    EXPECT_STREQ(error, kInvalidAudioOptions) << "not refused as busy";
    release.set_value();
    holder.get();
    EXPECT_FALSE(RecordingOperations::shared().running());

    vq_buffer* answer = nullptr;
    // Action 9 is unknown too, but the missing session is what gets reported.
    EXPECT_FALSE(offMain([&] { return vq_recording_control(7, 9, &answer, error, sizeof error); }));
    EXPECT_STREQ(error, kSessionEnded);
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(offMain([&] { return vq_recording_control(7, 4, &answer, error, sizeof error); }))
        << "an abort of no live recording succeeds";
    // Success without text still hands out a buffer of length 0, which the caller has to free.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(vq_buffer_len(answer), 0);
    vq_buffer_free(answer);
}

TEST(RecordingPackage, ReplacesOnlyTheLastExtension) {
    EXPECT_EQ(recordingPackagePath("/m/Movies/Clip.mp4"), "/m/Movies/Clip.movo");
    EXPECT_EQ(recordingPackagePath("/m/Clip.final.mp4"), "/m/Clip.final.movo");
    EXPECT_EQ(recordingPackagePath("/m/Clip"), "/m/Clip.movo");
}

}  // namespace
}  // namespace pimo_capture_native
