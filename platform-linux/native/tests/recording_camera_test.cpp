/*
 * Checks how camera frames become a movie, in three layers: a segment writer, a function that maps
 * camera-off intervals to source ranges, and a recording camera fed by a fake source. Writer tests
 * append timed frames, block until the asynchronous finish reports, then probe the movie on disk.
 * Each fake picture has a grey derived from its count, so a probe can tell which frames were kept.
 * Camera tests go through prepare, begin, finish and close in that order. Frame times are host
 * microseconds, while movie times count from the first frame written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform-linux/native/src/camera/CameraOffRanges.hpp"
#include "platform-linux/native/src/camera/CameraSegmentWriter.hpp"
#include "platform-linux/native/src/camera/RecordingCamera.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/tests/fake_camera.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeCameraSource;
using testing_support::probeMovie;
using TempDir = pimo_capture_project_storage::testing_support::TempDir;

constexpr std::int64_t kT0 = 7'000'000'000;  // an arbitrary host time, in microseconds
// 1,000,000 / 30 cut to a whole number, so three frames come to 99,999 microseconds.
constexpr std::int64_t kFrameUs = 33'333;

// A frame of the fake's pattern for count `count`.
CameraFrame patternFrame(std::int64_t hostTimeUs, std::int64_t count) {
    // The count goes into the luma alone; both chroma values are a neutral 128, so the y of a
    // probed picture is enough to identify it.
    FramePtr picture =
        testing_support::makeNv12(320, 240, {FakeCameraSource::greyOf(count), 128, 128});
    return {hostTimeUs, std::move(picture)};
}

// Turns the callback of finish into a return value. get() holds this function, and with it the
// promise the lambda refers to, until the result has been set; a finish that did not report would
// hang the test here.
RecordedCameraResult finishWriter(CameraSegmentWriter& writer, std::int64_t endUs) {
    std::promise<RecordedCameraResult> promise;
    auto result = promise.get_future();
    writer.finish(endUs, [&](RecordedCameraResult outcome) { promise.set_value(outcome); });
    return result.get();
}

// Appends `times` (frame i gets count i), waiting a little between frames so that the encoder
// always has room.
void appendAll(CameraSegmentWriter& writer, const std::vector<std::int64_t>& times) {
    // The count follows the position in `times`, so a frame the writer drops still uses up its
    // count and leaves a gap in the greys.
    for (std::size_t i = 0; i < times.size(); ++i) {
        writer.append(patternFrame(times[i], static_cast<std::int64_t>(i)));
        std::this_thread::sleep_for(10ms);
    }
}

TEST(CameraSegmentWriterTest, WritesFramesFromItsStartInRisingOrderAndEndsAFrameAfterTheLast) {
    TempDir directory;
    const auto path = directory / "camera.mp4";
    auto writer = CameraSegmentWriter::create(path, kT0, 320, 240);
    ASSERT_TRUE(writer) << writer.error().message;
    // Before the start, then three frames with a repeated time among them.
    appendAll(**writer, {kT0 - 10'000, kT0 + 5'000, kT0 + 5'000 + kFrameUs, kT0 + 5'000 + kFrameUs,
                         kT0 + 5'000 + 2 * kFrameUs});
    // The last frame is at kT0 + 71,666, so this end comes 428,334 microseconds later: far more
    // than a frame, yet under the second that brings a warning.
    const auto result = finishWriter(**writer, kT0 + 500'000);
    // The result holds the time of the first frame written, not the start given to create.
    EXPECT_EQ(result, (RecordedCameraResult{kT0 + 5'000, std::nullopt}));

    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 1U);
    EXPECT_EQ(movie->streams[0].codec, "h264");
    EXPECT_EQ(movie->streams[0].width, 320);
    ASSERT_EQ(movie->centres.size(), 3U);
    // Count 0 came before the start and count 3 repeated the time of count 2, so counts 1, 2 and 4
    // remain. The tolerance of 4 allows for lossy encoding.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(movie->centres[i].y, FakeCameraSource::greyOf(i == 2 ? 4 : i + 1), 4) << i;
    // The 5,000 microseconds between the writer's start and its first frame leave no gap, because
    // the movie's zero is that frame.
    EXPECT_NEAR(movie->pictureTimesS.front(), 0, 1e-3);
    // The last frame lasts one frame at 30 per second.
    EXPECT_NEAR(movie->streams[0].endS(), 3 * kFrameUs / 1e6, 2e-3);
}

TEST(CameraSegmentWriterTest, TheEndFollowsTheLastFrameWithinAFrameAndWarnsAfterASecond) {
    struct Case {
        std::int64_t endAfterLastUs;
        // How long the last picture lasts: the requested end, limited to between zero and one
        // frame.
        double movieEndAfterLastS;
        std::optional<std::string> warning;
    };
    // The two long ends sit on either side of the warning limit. Exactly 1,000,000 microseconds
    // without a frame is accepted and one more brings the warning, yet both movies end at the same
    // place.
    const Case cases[] = {
        {-20'000, 0, std::nullopt},  // an end before the last frame ends the movie there
        {10'000, 0.010, std::nullopt},
        {1'000'000, kFrameUs / 1e6, std::nullopt},
        {1'000'001, kFrameUs / 1e6, kCameraStoppedProvidingFrames},
    };
    for (const Case& c : cases) {
        TempDir directory;
        auto writer = CameraSegmentWriter::create(directory / "camera.mp4", kT0, 320, 240);
        ASSERT_TRUE(writer);
        const std::int64_t last = kT0 + kFrameUs;
        appendAll(**writer, {kT0, last});
        const auto result = finishWriter(**writer, last + c.endAfterLastUs);
        // A warning does not cost the movie: the first frame's time is reported in all these
        // cases.
        EXPECT_EQ(result, (RecordedCameraResult{kT0, c.warning})) << c.endAfterLastUs;
        const auto movie = probeMovie(directory / "camera.mp4");
        ASSERT_TRUE(movie);
        // The last picture starts at 0.033333 s, so an end 10,000 microseconds after it puts the
        // movie's end at 0.043333 s.
        EXPECT_NEAR(movie->streams[0].endS(), kFrameUs / 1e6 + c.movieEndAfterLastS, 2e-3)
            << c.endAfterLastUs;
    }
}

TEST(CameraSegmentWriterTest, WithoutFramesOrAfterAFailureTheMovieIsCancelledWithAWarning) {
    TempDir directory;
    const auto path = directory / "camera.mp4";
    auto writer = CameraSegmentWriter::create(path, kT0, 320, 240);
    ASSERT_TRUE(writer);
    // One microsecond too early, so the writer has received a frame but has none to write.
    appendAll(**writer, {kT0 - 1});
    EXPECT_EQ(finishWriter(**writer, kT0 + 1'000'000),
              (RecordedCameraResult{std::nullopt, kNoCameraFrames}));
    EXPECT_FALSE(std::filesystem::exists(path));

    // The parent directory does not exist, and create fails rather than making it.
    EXPECT_FALSE(CameraSegmentWriter::create(directory / "missing" / "camera.mp4", kT0, 320, 240));

    // A picture that cannot be written stops the movie: later frames are ignored and the movie
    // is cancelled with the failure as the warning.
    const auto failed = directory / "failed.mp4";
    writer = CameraSegmentWriter::create(failed, kT0, 320, 240);
    ASSERT_TRUE(writer);
    appendAll(**writer, {kT0});
    CameraFrame unreadable = patternFrame(kT0 + kFrameUs, 1);
    // Without a pixel format the planes cannot be interpreted. The time is still in order, so the
    // format is what makes this frame fail.
    unreadable.picture->format = AV_PIX_FMT_NONE;
    (*writer)->append(unreadable);
    // This frame is valid and in order, so it would be written if the writer carried on after the
    // failure.
    appendAll(**writer, {kT0 + 2 * kFrameUs});
    // The good frame at kT0 no longer counts: a failed movie reports no first frame.
    EXPECT_EQ(finishWriter(**writer, kT0 + 100'000),
              (RecordedCameraResult{std::nullopt, kCameraEncoderStopped}));
    EXPECT_FALSE(std::filesystem::exists(failed));
}

TEST(CameraOffRangesTest, IntervalsAreClampedToTheSegmentAndWidenedToWholeMilliseconds) {
    struct Case {
        CameraOffInterval interval;
        // On the same clock as the interval, and subtracted from it before the cut to the
        // duration.
        std::int64_t originUs;
        std::int64_t durationUs;
        // Added after the cut, so the result is in time across the whole recording.
        std::int64_t segmentStartUs;
        // Empty when nothing of the interval is left, and also when rounding would carry the end
        // past 4,294,967,295 ms. One microsecond more than that rounds up to 4,294,967,296, and
        // the range is dropped whole rather than shortened.
        std::vector<SourceTimeRange> expected;
    };
    // In the first case, 9,500,000 to 11,200,500 less the origin of 10,000,000 is cut to 0 to
    // 1,200,500. Adding 3,000,000 gives 3,000,000 to 4,200,500; the start rounds down and the end
    // up, giving 3000 to 4201 ms.
    const Case cases[] = {
        {{9'500'000, 11'200'500}, 10'000'000, 5'000'000, 3'000'000, {{3000, 4201}}},
        {{1'100, 1'400}, 0, 5'000'000, 0, {{1, 2}}},
        {{1'000, 9'000'000}, 0, 5'000'000, 0, {{1, 5000}}},  // cut at the duration
        {{1'000, 9'000}, 10'000, 5'000'000, 0, {}},          // before the origin
        {{2'000, 2'000}, 0, 5'000'000, 0, {}},               // empty
        {{0, 1'000}, 0, 5'000'000, 4'294'967'294'000, {{4'294'967'294, 4'294'967'295}}},
        {{0, 1'001}, 0, 5'000'000, 4'294'967'294'000, {}},  // would end past the last ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(cameraOffSourceRanges({c.interval}, c.originUs, c.durationUs, c.segmentStartUs),
                  c.expected)
            << c.interval.first << ".." << c.interval.second;
    // Several intervals keep their order.
    EXPECT_EQ(cameraOffSourceRanges({{0, 1'000}, {3'000, 4'000}}, 0, 10'000, 0),
              (std::vector<SourceTimeRange>{{0, 1}, {3, 4}}));
}

// Each test gets a newly installed fake with one camera. Tests keep their RecordingCamera in the
// test body, so it is destroyed before TearDown uninstalls the source.
class RecordingCameraTest : public testing::Test {
  protected:
    void SetUp() override {
        source = FakeCameraSource::install();
        source->addCamera("usb-front", "Front Camera");
    }
    void TearDown() override { FakeCameraSource::uninstall(); }

    // Delivers a frame at `hostTimeUs` and gives the camera time to take it.
    void deliver(std::int64_t hostTimeUs) {
        source->deliver(hostTimeUs);
        std::this_thread::sleep_for(10ms);
    }

    std::shared_ptr<FakeCameraSource> source;
    TempDir directory;
};

TEST_F(RecordingCameraTest, PrepareFailsWithoutAccessOrDeviceOrFrame) {
    {
        source->setPermission("denied");
        RecordingCamera camera("usb-front");
        EXPECT_EQ(camera.prepare().error().message, kAllowCameraAccess);
        // A count of zero shows that access is checked before a device is opened.
        EXPECT_EQ(source->opened(), 0);
        // The blocks below share this source, so access has to be restored for them.
        source->setPermission("granted");
    }
    {
        RecordingCamera camera("usb-back");
        EXPECT_EQ(camera.prepare().error().message, kCameraNoLongerConnected);
    }
    {
        // The device opens but nothing is delivered, so prepare waits out its limit of about three
        // seconds. The 2900 ms bound leaves a little slack.
        RecordingCamera camera("usb-front");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(camera.prepare().error().message, kCameraProvidedNoFrame);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
        // The camera keeps running until it is closed.
        EXPECT_EQ(source->running(), 1);
        camera.close();
        EXPECT_EQ(source->running(), 0);
    }
    {
        RecordingCamera camera("usb-front");
        // The stop comes from another thread after 100 ms. Returning in under a second shows that
        // prepare reacts to it instead of sitting out the wait for a frame.
        std::stop_source stop;
        std::thread canceller([&] {
            std::this_thread::sleep_for(100ms);
            stop.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(camera.prepare(stop.get_token()).error(), RecordingError::cancelled());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        // Must come before the block ends: destroying a std::thread that is still joinable
        // terminates the program, and the thread refers to `stop`.
        canceller.join();
    }
}

TEST_F(RecordingCameraTest, SegmentsWriteOnlyTheirOwnFramesAndFinishOnceForEveryCaller) {
    RecordingCamera camera("usb-front");
    // prepare needs a frame to succeed, so the fake runs freely just for that. Afterwards it is
    // stopped and given time to settle, so that the frames below come from deliver alone, at known
    // times.
    source->run(30);
    ASSERT_TRUE(camera.prepare());
    source->run(0);
    std::this_thread::sleep_for(50ms);
    // Nothing began yet: both fields absent.
    EXPECT_EQ(camera.finish(kT0), RecordedCameraResult{});

    const auto path = directory / "camera.mp4";
    ASSERT_TRUE(camera.begin(kT0, path));
    // A second begin is refused while a segment is open, and the open segment carries on.
    EXPECT_EQ(camera.begin(kT0, directory / "other.mp4").error().message, kCameraNotReady);
    deliver(kT0 - 1);  // captured before the segment began
    deliver(kT0 + 2'000);
    deliver(kT0 + 2'000 + kFrameUs);

    // Two callers of one finish get the same result, in the order they asked.
    std::vector<int> order;
    std::promise<RecordedCameraResult> first;
    std::promise<RecordedCameraResult> second;
    // Each callback notes its position before it sets its promise, so once both futures are ready
    // `order` holds both entries.
    camera.finish(kT0 + 100'000, [&](RecordedCameraResult result) {
        order.push_back(1);
        first.set_value(result);
    });
    camera.finish(kT0 + 100'000, [&](RecordedCameraResult result) {
        order.push_back(2);
        second.set_value(result);
    });
    const RecordedCameraResult expected{kT0 + 2'000, std::nullopt};
    EXPECT_EQ(first.get_future().get(), expected);
    EXPECT_EQ(second.get_future().get(), expected);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A frame while no segment is open reaches no movie; a later finish answers the same again.
    deliver(kT0 + 200'000);
    EXPECT_EQ(camera.finish(kT0 + 300'000), expected);

    // Two pictures: the frames at kT0 - 1 and kT0 + 200,000 fell outside the segment.
    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->centres.size(), 2U);
    EXPECT_NEAR(movie->pictureTimesS.front(), 0, 1e-3);

    // The next segment begins from preview again.
    ASSERT_TRUE(camera.begin(kT0 + 400'000, directory / "second.mp4"));
    // The first segment's result does not carry over. This one received no frame, so it reports
    // none.
    EXPECT_EQ(camera.finish(kT0 + 500'000), (RecordedCameraResult{std::nullopt, kNoCameraFrames}));
    ASSERT_TRUE(camera.begin(kT0 + 600'000, directory / "third.mp4"));
    deliver(kT0 + 600'000);
    // The end is 1,100,000 microseconds after the segment's one frame, past the limit of a second.
    EXPECT_EQ(camera.finish(kT0 + 1'700'000),
              (RecordedCameraResult{kT0 + 600'000, kCameraStoppedProvidingFrames}));

    camera.close();
    EXPECT_EQ(camera.begin(kT0 + 2'000'000, directory / "fourth.mp4").error().message,
              kCameraNotReady);
    // Closing keeps the last result, so this finish still answers with the third segment's first
    // frame.
    EXPECT_EQ(camera.finish(kT0 + 2'000'000).firstHostUs, kT0 + 600'000);
    EXPECT_EQ(source->running(), 0);
}

TEST_F(RecordingCameraTest, AFinishInProgressStillCompletesAfterClose) {
    RecordingCamera camera("usb-front");
    source->run(30);
    ASSERT_TRUE(camera.prepare());
    // The fake keeps running here, so the begin and end times come from the live host clock
    // instead of kT0.
    const std::int64_t beginUs = hostTimeUs();
    ASSERT_TRUE(camera.begin(beginUs, directory / "camera.mp4"));
    std::this_thread::sleep_for(300ms);
    std::promise<RecordedCameraResult> finished;
    camera.finish(hostTimeUs(), [&](RecordedCameraResult result) { finished.set_value(result); });
    // Called without waiting for the callback, so closing has to let the finish under way complete
    // its movie and report.
    camera.close();
    const auto result = finished.get_future().get();
    ASSERT_TRUE(result.firstHostUs);
    EXPECT_GE(*result.firstHostUs, beginUs);
    EXPECT_EQ(result.warning, std::nullopt);
    EXPECT_TRUE(probeMovie(directory / "camera.mp4"));
}

}  // namespace
}  // namespace pimo_capture_native
