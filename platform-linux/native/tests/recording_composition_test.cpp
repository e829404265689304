// Recording compositions from hand-laid sources: the kept ranges placed end to end on the tracks,
// the instructions' cuts, times and settings, the camera's own start, audio positions sharing a
// track, the empty composition, checked microsecond sums; and the render instruction's times.
#include <gtest/gtest.h>

#include <limits>

#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

// Gives whole microseconds, cut toward zero by the cast: 3.5 becomes 3,500,000.
MediaTime seconds(double s) {
    return recordingTime(static_cast<std::int64_t>(s * 1'000'000));
}

// Takes an end, unlike the braces of MediaTimeRange, whose second value is a length: span(7, 10.5)
// is the same range as {seconds(7), seconds(3.5)}.
MediaTimeRange span(double from, double to) {
    return MediaTimeRange::fromStartToEnd(seconds(from), seconds(to));
}

// Builds sources by hand and composes them. The movie is opened once and shared by the suite,
// while each test makes its own RecordingSources, so changing offsets or flags in one test does
// not reach another.
class RecordingCompositionTest : public ::testing::Test {
  protected:
    // One short movie with two audio tracks stands for every segment's movies: the composition
    // reads only the ranges the sources give it.
    static void SetUpTestSuite() {
        place_ = new testing::TempDir();
        testing::makeMovie(place_->path() / "movie.mp4", 0.2, 64, 48, 2);
        auto movie = openRecordingMovie("movie.mp4", place_->path());
        ASSERT_TRUE(movie) << movie.error().message;
        // From here the suite owns the movie through a plain pointer, until TearDownTestSuite
        // deletes it.
        movie_ = std::move(*movie).release();
    }
    static void TearDownTestSuite() {
        // The movie goes before the directory that holds its file. If opening it failed, movie_ is
        // null and the delete does nothing.
        delete movie_;
        delete place_;
    }

    // Segments of the given lengths, screen ranges from 0, no audio, no camera.
    static RecordingSources sources(std::vector<double> lengths) {
        RecordingSources s;
        s.manifest = testing::validManifest();
        s.manifest.segments.clear();
        s.manifest.keyboardCaptured = true;
        // The deleter does nothing because the suite owns movie_. An ordinary shared_ptr would
        // delete it as soon as the first test's sources went away, and later tests would use a
        // dead movie.
        std::shared_ptr<const MovieFile> movie(movie_, [](const MovieFile*) {});
        std::int64_t startUs = 0;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            RecordingSources::Segment segment;
            segment.asset = movie;
            segment.screen = movie->firstStream(MovieStreamKind::video);
            segment.meta.durationUs = static_cast<std::int64_t>(lengths[i] * 1'000'000);
            // Each segment gets a different offset, 1,000 then 2,000 and so on, so an input time
            // shows which segment's clock it was counted on.
            segment.meta.screenOffsetUs = 1'000 * static_cast<std::int64_t>(i + 1);
            segment.screenRange = {MediaTime::zero(), recordingTime(segment.meta.durationUs)};
            // The sideways shift equals the segment's index, so a transform found in an
            // instruction can be traced to its segment.
            segment.transform = {1, 0, 0, 1, static_cast<double>(i), 0};
            // Where the segment begins in the whole recording: lengths {10, 10} give 0 and
            // 10,000,000.
            segment.startUs = startUs;
            startUs += segment.meta.durationUs;
            // The manifest gets its own copy of the meta. Later changes to the meta in s.segments,
            // such as the camera offset in addCamera, do not reach it.
            s.manifest.segments.push_back(segment.meta);
            s.segments.push_back(segment);
        }
        return s;
    }

    // Gives segment `index` a camera movie of `length` starting `delayUs` after its screen.
    static void addCamera(RecordingSources& s, std::size_t index, double length,
                          std::int64_t delayUs) {
        RecordingSources::Segment& segment = s.segments[index];
        segment.cameraAsset = segment.asset;
        segment.camera = segment.screen;
        // Starting at 7 s keeps positions in the camera movie distinct from positions in the
        // segment, so mixing them up would show. The second value is a length, not an end.
        segment.cameraRange = MediaTimeRange{seconds(7), seconds(length)};
        // The delay is stored as the difference between two offsets: in the first segment, with a
        // screen offset of 1,000, a delay of 500,000 gives a camera offset of 501,000.
        segment.meta.cameraOffsetUs = segment.meta.screenOffsetUs + delayUs;
        // Mirrors across a width of 64: x = 0 goes to 64 and x = 64 goes to 0.
        segment.cameraTransform = {-1, 0, 0, 1, 64, 0};
        // Two separate conditions. This flag lets the footage have a track, while the camera in
        // the default settings marks the project as having recorded one, which keeps the camera in
        // the layers drawn.
        s.camera = true;
        s.manifest.defaults.camera.emplace();
    }

    // `tracks` must not exceed 2, the number of audio streams in the shared movie. Each stream
    // gets the screen's range, so sound and picture are cut alike.
    static void addAudio(RecordingSources& s, std::size_t index, int tracks) {
        RecordingSources::Segment& segment = s.segments[index];
        const auto streams = segment.asset->streams(MovieStreamKind::audio);
        for (int i = 0; i < tracks; ++i)
            segment.audio.emplace_back(streams[static_cast<std::size_t>(i)], segment.screenRange);
    }

    // `ranges` are in time across the whole recording, not within a segment. Without `layers`, the
    // project's default settings apply.
    static std::expected<RecordingComposition, RecordingError> compose(
        const RecordingSources& s, std::vector<MediaTimeRange> ranges,
        std::optional<RecordingLayerSettings> layers = std::nullopt) {
        return recordingComposition(s, ranges, layers, {});
    }

    // Both are valid from SetUpTestSuite to TearDownTestSuite, so sources must not outlive the
    // suite.
    static testing::TempDir* place_;
    static MovieFile* movie_;
};

testing::TempDir* RecordingCompositionTest::place_ = nullptr;
MovieFile* RecordingCompositionTest::movie_ = nullptr;

TEST_F(RecordingCompositionTest, KeptRangesFollowOneAnotherFromZero) {
    auto made = compose(sources({10, 10}), {span(2, 5), span(12, 20)});
    ASSERT_TRUE(made) << made.error().message;
    const CompositionTrack* screen = made->asset.track(kScreenTrackID);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->segments.size(), 2u);
    EXPECT_EQ(screen->segments[0].sourceRange, span(2, 5));
    EXPECT_EQ(screen->segments[0].targetStart, seconds(0));
    // The second segment starts at 10 s, so 12 to 20 becomes 2 to 10 within it. It is placed at 3
    // s, straight after the three seconds of the first part, for a total of 3 + 8 = 11 s.
    EXPECT_EQ(screen->segments[1].sourceRange, span(2, 10));
    EXPECT_EQ(screen->segments[1].targetStart, seconds(3));
    EXPECT_EQ(made->asset.track(kCameraTrackID), nullptr);
    EXPECT_EQ(made->asset.duration(), seconds(11));

    ASSERT_EQ(made->instructions.size(), 2u);
    EXPECT_EQ(made->instructions[0]->timeRange, span(0, 3));
    EXPECT_EQ(made->instructions[1]->timeRange, span(3, 11));
    // Source starts stay in time across the whole recording, so the second is 12 s and not the 2 s
    // used on the track.
    EXPECT_EQ(made->instructions[0]->sourceStartUs, 2'000'000);
    EXPECT_EQ(made->instructions[1]->sourceStartUs, 12'000'000);
    for (const auto& instruction : made->instructions) {
        EXPECT_FALSE(instruction->cameraID);
        // The canvas size does not follow the movie, which is 64 by 48.
        EXPECT_EQ(instruction->canvasSize, (LayerSize{1280, 720}));
        EXPECT_EQ(instruction->screenID, kScreenTrackID);
    }

    const VideoComposition& video = made->video;
    EXPECT_EQ(video.customVideoCompositor, VideoCompositorKind::recordingVideoCompositor);
    EXPECT_EQ(video.renderWidth, 1280);
    EXPECT_EQ(video.renderHeight, 720);
    EXPECT_EQ(video.renderScale, 1);
    EXPECT_EQ(video.frameDuration, MediaTime(1, 30));
    EXPECT_EQ(video.colorYCbCrMatrix, ColourTag::itu709);
    EXPECT_EQ(video.instructions, made->instructions);
}

TEST_F(RecordingCompositionTest, RangeAcrossSegmentsBecomesOnePartEach) {
    const RecordingSources s = sources({10, 10});
    // The segments meet at 10 s, so the range splits into 8 to 10 of the first and 0 to 3 of the
    // second, placed at 0 and 2 s.
    auto made = compose(s, {span(8, 13)});
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_EQ(made->instructions.size(), 2u);
    const auto& first = *made->instructions[0];
    const auto& second = *made->instructions[1];
    EXPECT_EQ(first.timeRange, span(0, 2));
    EXPECT_EQ(second.timeRange, span(2, 5));
    EXPECT_EQ(first.screenTransform, s.segments[0].transform);
    EXPECT_EQ(second.screenTransform, s.segments[1].transform);
    // Input times on each segment's own clock; the cut begins at the part's start.
    EXPECT_EQ(first.inputStartUs, 1'000 + 8'000'000);
    EXPECT_EQ(first.cutStartInputUs, 1'000 + 8'000'000);
    // An input time is the segment's screen offset plus the position within the segment. Here that
    // is 2,000 + 0, although the whole recording is already 10 s in.
    EXPECT_EQ(second.inputStartUs, 2'000);
    EXPECT_EQ(second.cutStartInputUs, 2'000);
    EXPECT_EQ(second.sourceStartUs, 10'000'000);
}

TEST_F(RecordingCompositionTest, CameraShowsFromItsOwnStartInSegmentTime) {
    RecordingSources s = sources({10});
    addCamera(s, 0, 10, 500'000);
    auto made = compose(s, {span(0, 4)});
    ASSERT_TRUE(made) << made.error().message;
    const CompositionTrack* camera = made->asset.track(kCameraTrackID);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->segments.size(), 1u);
    // The camera starts 0.5 s after the screen, so it covers 3.5 of the 4 s kept, read from its
    // own start at 7 s.
    EXPECT_EQ(camera->segments[0].sourceRange, (MediaTimeRange{seconds(7), seconds(3.5)}));
    EXPECT_EQ(camera->segments[0].targetStart, seconds(0.5));

    // The part is cut where the camera appears, because an instruction either has a camera for its
    // whole time range or has none.
    ASSERT_EQ(made->instructions.size(), 2u);
    EXPECT_EQ(made->instructions[0]->timeRange, span(0, 0.5));
    EXPECT_FALSE(made->instructions[0]->cameraID);
    EXPECT_EQ(made->instructions[1]->timeRange, span(0.5, 4));
    EXPECT_EQ(made->instructions[1]->cameraID, kCameraTrackID);
    EXPECT_EQ(made->instructions[1]->inputStartUs, 1'000 + 500'000);
    EXPECT_EQ(made->instructions[1]->cameraTransform, s.segments[0].cameraTransform);
    EXPECT_EQ(made->instructions[1]->requiredSourceTrackIDs(),
              (std::vector<std::int32_t>{kScreenTrackID, kCameraTrackID}));
}

TEST_F(RecordingCompositionTest, CameraEndingInsidePartCutsThePartAgain) {
    RecordingSources s = sources({10});
    // Two seconds of camera, delayed by one, cover 1 to 3 s of the part and leave a piece without
    // camera on either side.
    addCamera(s, 0, 2, 1'000'000);
    auto made = compose(s, {span(0, 5)});
    ASSERT_TRUE(made) << made.error().message;
    std::vector<std::pair<MediaTimeRange, bool>> pieces;
    for (const auto& i : made->instructions)
        pieces.emplace_back(i->timeRange, i->cameraID.has_value());
    EXPECT_EQ(pieces, (std::vector<std::pair<MediaTimeRange, bool>>{
                          {span(0, 1), false}, {span(1, 3), true}, {span(3, 5), false}}));
}

TEST_F(RecordingCompositionTest, CutStartIsTheInputTimeWhereThePartBegins) {
    RecordingSources s = sources({10});
    addCamera(s, 0, 10, 4'000'000);
    auto made = compose(s, {span(3, 8)});
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_EQ(made->instructions.size(), 2u);
    // The camera appears at 4 s, inside the part, which is not a jump in the source. Both pieces
    // therefore keep the part's own start, 3,001,000, as their cut start, while the input start of
    // the second moves on to 4,001,000.
    for (const auto& instruction : made->instructions)
        EXPECT_EQ(instruction->cutStartInputUs, 1'000 + 3'000'000);
    EXPECT_EQ(made->instructions[1]->inputStartUs, 1'000 + 4'000'000);
}

TEST_F(RecordingCompositionTest, NothingKeptIsTheEmptyComposition) {
    // In order: no ranges, a range past the end of the 10 s recording, a range without length, and
    // one that ends just where the recording starts.
    const std::vector<std::vector<MediaTimeRange>> cases = {
        {},
        {span(20, 25)},
        {span(3, 3)},
        {span(-2, 0)},
    };
    for (const auto& ranges : cases) {
        auto made = compose(sources({10}), ranges);
        // Having nothing left to show is an error, not a composition of zero length.
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, "The composition is empty");
    }
    // A zero-length range beside a real one adds nothing of its own.
    auto made = compose(sources({10}), {span(3, 3), span(4, 6)});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->instructions.size(), 1u);
}

TEST_F(RecordingCompositionTest, SettingsDropWhatTheProjectDidNotRecord) {
    // Asks for both camera and keyboard, so the cases show what the project itself takes away.
    RecordingLayerSettings asked;
    asked.camera.emplace();
    asked.keyboard = true;
    asked.cursorSize = 150;
    struct Case {
        // Sets just the default settings and adds no camera footage, so the layers drawn depend on
        // what the manifest says was recorded, not on the movies loaded.
        bool recordedCamera;
        bool keyboardCaptured;
        // The third case gives no layers and gets the defaults: the camera stays, the keyboard is
        // off even though it was captured, and the cursor size is 100.
        std::optional<RecordingLayerSettings> layers;
        bool expectCamera;
        bool expectKeyboard;
        std::uint16_t expectCursorSize;
    } cases[] = {
        {false, true, asked, false, true, 150},
        {true, false, asked, true, false, 150},
        {true, true, std::nullopt, true, false, 100},
    };
    for (const Case& c : cases) {
        RecordingSources s = sources({10});
        if (c.recordedCamera)
            s.manifest.defaults.camera.emplace();
        s.manifest.keyboardCaptured = c.keyboardCaptured;
        auto made = compose(s, {span(0, 1)}, c.layers);
        ASSERT_TRUE(made) << made.error().message;
        const RecordingLayerSettings& drawn = made->instructions[0]->layers;
        EXPECT_EQ(drawn.camera.has_value(), c.expectCamera);
        EXPECT_EQ(drawn.keyboard, c.expectKeyboard);
        EXPECT_EQ(drawn.cursorSize, c.expectCursorSize);
    }
    // A size of 10 is refused with an error rather than raised to an allowed one.
    RecordingLayerSettings invalid;
    invalid.cursorSize = 10;
    auto refused = compose(sources({10}), {span(0, 1)}, invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid recording layer size");
}

TEST_F(RecordingCompositionTest, AudioPositionsShareOneTrackAcrossSegments) {
    RecordingSources s = sources({10, 10, 10});
    addAudio(s, 0, 1);
    addAudio(s, 1, 2);
    addAudio(s, 2, 1);
    // The parts last 2, 2 and 1 s, so they land at 0, 2 and 4 s. The third segment starts at 20 s,
    // which makes 25 to 26 its own 5 to 6.
    auto made = compose(s, {span(1, 3), span(10, 12), span(25, 26)});
    ASSERT_TRUE(made) << made.error().message;
    // Four streams share two tracks: the first stream of each segment goes on one, and a second
    // stream goes on the other.
    ASSERT_EQ(made->audioTracks.size(), 2u);
    const CompositionTrack* first = made->asset.track(made->audioTracks[0]);
    const CompositionTrack* second = made->asset.track(made->audioTracks[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, CompositionTrack::Kind::audio);
    ASSERT_EQ(first->segments.size(), 3u);
    EXPECT_EQ(first->segments[2].targetStart, seconds(4));
    EXPECT_EQ(first->segments[2].sourceRange, span(5, 6));
    // The middle segment alone has a second stream, so this track holds a single piece at 2 s and
    // nothing before or after it.
    ASSERT_EQ(second->segments.size(), 1u);
    EXPECT_EQ(second->segments[0].targetStart, seconds(2));
    EXPECT_NE(first->trackID, kScreenTrackID);
    EXPECT_NE(second->trackID, first->trackID);
}

TEST_F(RecordingCompositionTest, CameraNotLoadedMeansNoCameraTrack) {
    RecordingSources s = sources({10});
    addCamera(s, 0, 10, 0);
    // The camera's movie and range stay on the segment; clearing the flag is enough to leave them
    // out. With a delay of 0 the camera would otherwise cover the whole part.
    s.camera = false;
    auto made = compose(s, {span(0, 2)});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->asset.track(kCameraTrackID), nullptr);
    ASSERT_EQ(made->instructions.size(), 1u);
    EXPECT_FALSE(made->instructions[0]->cameraID);
}

TEST_F(RecordingCompositionTest, TimesBeyondSixtyFourBitsFailInsteadOfWrapping) {
    RecordingSources s = sources({10});
    // The part starts 1,000,000 into the segment, so its input start would be 999,990 above the
    // largest 64-bit value.
    s.segments[0].meta.screenOffsetUs = std::numeric_limits<std::int64_t>::max() - 10;
    auto made = compose(s, {span(1, 2)});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "The composition's times are out of range");

    RecordingSources camera = sources({10});
    addCamera(camera, 0, 10, 0);
    // Set after addCamera has stored a camera offset of 1,000. The input start still fits this
    // time, but the camera's delay, 1,000 minus this value, would be 996 above the largest 64-bit
    // value.
    camera.segments[0].meta.screenOffsetUs = std::numeric_limits<std::int64_t>::min() + 5;
    made = compose(camera, {span(1, 2)});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "The composition's times are out of range");
}

TEST(RecordingRenderInstructionTest, TimesExtrapolateFromTheStartAndHoldAtTheLimits) {
    RecordingRenderInstruction instruction;
    // Times are counted from the start of this range: 4 s is one second in, which gives a source
    // time of 12,000,000 + 1,000,000. A time before the start counts backwards, so 2.5 s gives
    // 39,500,000 and is not held at 40,000,000.
    instruction.timeRange = span(3, 5);
    instruction.sourceStartUs = 12'000'000;
    instruction.inputStartUs = 40'000'000;
    EXPECT_EQ(instruction.sourceTime(seconds(3)), 12'000'000);
    EXPECT_EQ(instruction.sourceTime(seconds(4)), 13'000'000);
    EXPECT_EQ(instruction.inputTime(seconds(2.5)), 39'500'000);
    // A third of a second at 30 frames a second, cut toward zero.
    EXPECT_EQ(instruction.inputTime(MediaTime(100, 30)), 40'000'000 + 333'333);
    // The composition refuses times that do not fit, but these conversions return a plain number,
    // so they stop at the nearest limit instead of wrapping.
    EXPECT_EQ(instruction.inputTime(MediaTime(std::numeric_limits<std::int64_t>::max(), 1)),
              std::numeric_limits<std::int64_t>::max());
    // Even divided by the timescale of 7, this is about -1.3e18 seconds, far below what 64-bit
    // microseconds can hold.
    EXPECT_EQ(instruction.sourceTime(MediaTime(std::numeric_limits<std::int64_t>::min(), 7)),
              std::numeric_limits<std::int64_t>::min());
}

TEST(RecordingRenderInstructionTest, LayerPreviewCopySharesEverythingElse) {
    auto instruction = std::make_shared<RecordingRenderInstruction>();
    instruction->screenID = 1;
    instruction->overlays.push_back(std::make_shared<OverlayFrame>());
    // No camera is set, so the screen is the one track the instruction needs.
    EXPECT_EQ(instruction->requiredSourceTrackIDs(), std::vector<std::int32_t>{1});
    auto presentation = std::make_shared<RecordingLayerPresentation>(RecordingLayerSettings{});
    auto copy = instruction->withLayerPreview(presentation);
    EXPECT_EQ(copy->layerPreview, presentation);
    // The preview is set on the copy alone, and the original instruction stays as it was.
    EXPECT_EQ(instruction->layerPreview, nullptr);
    // Shared pointers compare by address, so equality here means that the copy refers to the same
    // OverlayFrame objects and has not cloned them.
    EXPECT_EQ(copy->overlays, instruction->overlays);
    EXPECT_EQ(copy->screenID, 1);
}

TEST(OverlayFrameTest, ShowsFromEachRangesStartUpToItsEnd) {
    // A range includes its start and leaves out its end, so 1 and 1.99 show but 2 does not. By the
    // same rule span(4, 4) contains no instant, and the overlay stays hidden at 4.
    OverlayFrame overlay{nullptr, {}, {span(1, 2), span(4, 4), span(5, 6)}};
    const std::pair<double, bool> cases[] = {{0.9, false}, {1, true},   {1.99, true}, {2, false},
                                             {4, false},   {5.5, true}, {6, false}};
    for (const auto& [at, shows] : cases)
        EXPECT_EQ(overlay.shows(seconds(at)), shows) << at;
}

}  // namespace
}  // namespace pimo_capture_native
