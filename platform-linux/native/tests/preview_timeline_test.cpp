// The preview timeline: spans of a plain movie and of a recording, the mapping between source and
// output time both ways, the window a seek may use before its target, and the 30 fps grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"

namespace pimo_capture_native {
namespace {

MediaTimeRange msRange(std::int64_t startMs, std::int64_t endMs) {
    return {MediaTime(startMs, 1000), MediaTime(endMs - startMs, 1000)};
}

MediaTime us(std::int64_t microseconds) {
    return recordingTime(microseconds);
}

MediaTime seconds(std::int64_t value) {
    return MediaTime(value, 1);
}

// Kept 1,000–3,000 ms and 5,000–6,000 ms of a plain movie.
PreviewTimeline twoRangeMovie() {
    auto timeline = PreviewTimeline::movie({}, {msRange(1000, 3000), msRange(5000, 6000)});
    EXPECT_TRUE(timeline.has_value());
    return std::move(*timeline);
}

// A recording's pieces: output range in µs, source start, camera.
struct Piece {
    std::int64_t outputStartUs;
    std::int64_t outputEndUs;
    std::int64_t sourceStartUs;
    bool camera;
};

RecordingComposition recordingOf(const std::vector<Piece>& pieces) {
    RecordingComposition composition;
    for (const Piece& piece : pieces) {
        auto instruction = std::make_shared<RecordingRenderInstruction>();
        instruction->timeRange =
            MediaTimeRange::fromStartToEnd(us(piece.outputStartUs), us(piece.outputEndUs));
        instruction->sourceStartUs = piece.sourceStartUs;
        if (piece.camera)
            instruction->cameraID = kCameraTrackID;
        composition.video.instructions.push_back(instruction);
    }
    composition.instructions = composition.video.instructions;
    return composition;
}

TEST(PreviewTimeline, MovieSpansJoinTheNonEmptyRangesWithoutGap) {
    const auto timeline = PreviewTimeline::movie(
        {}, {msRange(1000, 3000), msRange(4000, 4000), msRange(5000, 6000), msRange(7000, 6500)});
    ASSERT_TRUE(timeline.has_value());
    const std::vector<PreviewTimelineSpan> expected{
        {{seconds(0), seconds(2)}, 1'000'000, false},
        {{seconds(2), seconds(1)}, 5'000'000, false},
    };
    EXPECT_EQ(timeline->spans(), expected);
    EXPECT_FALSE(timeline->video().has_value());
    EXPECT_EQ(timeline->end(), seconds(3));
    EXPECT_EQ(timeline->firstSourceMs(), 1000.0);

    for (const auto& ranges : {std::vector<MediaTimeRange>{},
                               std::vector<MediaTimeRange>{msRange(10, 10), msRange(20, 5)}}) {
        const auto empty = PreviewTimeline::movie({}, ranges);
        ASSERT_FALSE(empty.has_value());
        EXPECT_EQ(empty.error().message, "The composition is empty");
    }
}

TEST(PreviewTimeline, MovieMapsSourceToOutputAndBack) {
    const PreviewTimeline timeline = twoRangeMovie();
    struct ToOutput {
        double sourceMs;
        MediaTime output;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ToOutput toOutput[] = {
        {4000, seconds(2)},         // cut out: the start of the next kept stretch
        {3000, seconds(2)},         // the first span's source end
        {500, seconds(0)},          // before the first span
        {1500, us(500'000)},        // inside the first span
        {5999.999, us(2'999'999)},  // the last microsecond
        {7000, us(2'999'999)},      // past the end: 1 µs before it
        {-5, seconds(0)},           // negative
        {nan, seconds(0)},          // not a number
        {1e300, us(2'999'999)},     // beyond 2^62 µs
    };
    for (const ToOutput& c : toOutput)
        EXPECT_EQ(timeline.outputAtSourceMs(c.sourceMs), c.output) << c.sourceMs;

    struct ToSource {
        MediaTime output;
        double sourceMs;
    };
    const ToSource toSource[] = {
        {seconds(2), 5000},  {seconds(10), 5999.999},     {us(1'999'999), 2999.999},
        {seconds(-1), 1000}, {MediaTime(1, 3), 1333.333},
    };
    for (const ToSource& c : toSource)
        EXPECT_DOUBLE_EQ(timeline.sourceMsAt(c.output), c.sourceMs) << c.output.seconds();
}

TEST(PreviewTimeline, SpanAtTakesTheLaterSpanOnABoundaryAndClampsOutside) {
    const PreviewTimeline timeline = twoRangeMovie();
    const auto& spans = timeline.spans();
    EXPECT_EQ(&timeline.spanAt(seconds(2)), &spans[1]);
    EXPECT_EQ(&timeline.spanAt(us(1'999'999)), &spans[0]);
    EXPECT_EQ(&timeline.spanAt(seconds(-4)), &spans[0]);
    EXPECT_EQ(&timeline.spanAt(seconds(3)), &spans[1]);
    EXPECT_EQ(&timeline.spanAt(seconds(100)), &spans[1]);
}

TEST(PreviewTimeline, ToleranceBeforeNeverReachesIntoThePreviousSpan) {
    const PreviewTimeline timeline = twoRangeMovie();
    struct Case {
        MediaTime target;
        MediaTime tolerance;
        MediaTime before;
    };
    const Case cases[] = {
        {seconds(2), MediaTime(600, 600), MediaTime::zero()},  // at a span's start
        {seconds(0), MediaTime(60, 600), MediaTime::zero()},
        {us(2'250'000), MediaTime(60, 600), MediaTime(60, 600)},  // 0.1 s fits
        {us(2'250'000), MediaTime(600, 600), us(250'000)},        // cut to the span
        {seconds(-1), MediaTime(60, 600), MediaTime::zero()},     // before the output
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeline.toleranceBefore(c.target, c.tolerance), c.before)
            << c.target.seconds() << " " << c.tolerance.seconds();
}

TEST(PreviewTimeline, RecordingPreviewFrameSnapsToTheGrid) {
    struct Case {
        MediaTime time;
        MediaTime start;
        MediaTime end;
        MediaTime frame;
    };
    const Case cases[] = {
        {us(999'000), seconds(0), seconds(10), MediaTime(29, 30)},
        {us(33'333), seconds(0), seconds(10), MediaTime(1, 30)},       // 1 µs short of a frame
        {seconds(2), seconds(0), seconds(2), MediaTime(59, 30)},       // at the end
        {seconds(9), seconds(0), seconds(2), MediaTime(59, 30)},       // past it
        {us(100'000), us(1'010'000), seconds(10), MediaTime(31, 30)},  // raised to the span
        {seconds(1), us(1'990'000), seconds(2), MediaTime(59, 30)},    // span after the last frame
        {seconds(0), seconds(0), us(10'000), MediaTime::zero()},  // output shorter than a frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordingPreviewFrame(c.time, c.start, c.end), c.frame) << c.time.seconds();
}

TEST(PreviewTimeline, RecordingSpansFollowTheInstructionsAndSeeksLandOnTheGrid) {
    auto presentation = std::make_shared<RecordingLayerPresentation>(RecordingLayerSettings{});
    // Kept 0.5–1.7 s (camera) and 3.2–4.9 s of the source; the second piece starts off the grid.
    const auto timeline = PreviewTimeline::recording(
        recordingOf({{0, 1'200'000, 500'000, true}, {1'200'000, 2'900'000, 3'200'000, false}}),
        presentation);
    ASSERT_TRUE(timeline.has_value());
    ASSERT_TRUE(timeline->video().has_value());
    ASSERT_EQ(timeline->spans().size(), 2U);
    EXPECT_TRUE(timeline->spans()[0].camera);
    EXPECT_FALSE(timeline->spans()[1].camera);
    EXPECT_EQ(timeline->firstSourceMs(), 500.0);
    for (const auto& instruction : timeline->video()->instructions)
        EXPECT_EQ(instruction->layerPreview, presentation);

    const MediaTime lastFrame(86, 30);  // 2.9 s rounds up to 87/30; one frame before
    for (double sourceMs = -100; sourceMs <= 6000; sourceMs += 7.3) {
        const MediaTime output = timeline->outputAtSourceMs(sourceMs);
        ASSERT_EQ(output.timescale(), 30) << sourceMs;
        // The first grid frame at or after the start of the span found by source time.
        const MediaTime firstFrame = sourceMs < 1700 ? MediaTime(0, 30) : MediaTime(36, 30);
        EXPECT_GE(output, firstFrame) << sourceMs;
        EXPECT_LE(output, lastFrame) << sourceMs;
    }
    // A cut-out time lands on the first grid frame of the next piece: 1.2 s is frame 36.
    EXPECT_EQ(timeline->outputAtSourceMs(2500), MediaTime(36, 30));
    EXPECT_EQ(timeline->outputAtSourceMs(1e12), lastFrame);
}

TEST(PreviewTimeline, RecordingWithoutPiecesIsEmpty) {
    const auto timeline = PreviewTimeline::recording(recordingOf({}), nullptr);
    ASSERT_FALSE(timeline.has_value());
    EXPECT_EQ(timeline.error().message, "The composition is empty");
}

}  // namespace
}  // namespace pimo_capture_native
