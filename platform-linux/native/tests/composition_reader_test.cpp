// Reading a composition's frames from movies on disk: the frame shown for forward, jumping and
// out-of-range times, and a project composed end to end through the reader and the compositor.
#include <gtest/gtest.h>

#include <cmath>

#include "platform-linux/native/src/media/BgraConverter.hpp"
#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"
#include "platform-linux/native/tests/composition_fixtures.hpp"
#include "platform-linux/native/tests/reader_request.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::Rgba;

// The cast drops fractions of a microsecond: 0.25 becomes 250,000.
MediaTime seconds(double s) {
    return recordingTime(static_cast<std::int64_t>(s * 1'000'000));
}

// The grey of frame `index` of the movie below, back in full-range RGB.
int greyOfFrame(int index) {
    // Expands limited-range luma, 16 to 235, to 0 to 255. Frame 28 has 28 % 12 = 4, so luma 90 and
    // grey 86. Neighbouring frames lie at least 17 grey levels apart, well beyond the tolerance of
    // 4 used below, but frames 12 apart look the same.
    const int luma = 30 + 15 * (index % 12);
    return static_cast<int>(std::lround((luma - 16) * 255.0 / 219));
}

TEST(StreamFrameReaderTest, ShowsTheLastFrameAtOrBeforeTheTime) {
    // 3 s at 10 frames a second, a key frame every second, B-frames between.
    testing::TempDir place;
    ASSERT_TRUE(testing::runFfmpeg(
        "-f lavfi -i \"color=c=black:s=64x48:r=10:d=3,format=yuv420p,"
        "geq=lum='30+15*mod(N\\,12)':cb=128:cr=128\" -c:v libx264 -preset fast -bf 2 -g 10 " +
        testing::quoted(place.path() / "grey.mp4")));
    auto movie = openRecordingMovie("grey.mp4", place.path());
    ASSERT_TRUE(movie) << movie.error().message;
    auto reader =
        StreamFrameReader::open(**movie, *(*movie)->firstStream(MovieStreamKind::video), 1);
    ASSERT_TRUE(reader) << reader.error().message;
    BgraConverter converter;

    // Frames every 0.1 s, in the order a player and a scrubbing user would ask.
    const std::pair<double, int> cases[] = {
        {0, 0},    {0.25, 2},  {0.3, 3},  {0.35, 3}, {0.99, 9}, {2.85, 28},
        {1.0, 10}, {1.05, 10}, {0.15, 1}, {9.0, 29}, {-1.0, 0},
    };
    // One reader serves all cases, so each starts from the position the last one left. 0.25 lies
    // between frames 2 and 3 and shows 2; going from 2.85 back to 1.0 needs a backward jump; 9.0
    // is past the end and holds frame 29, and -1.0 shows frame 0.
    for (const auto& [time, index] : cases) {
        auto frame = (*reader)->frameAt(seconds(time));
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_TRUE(*frame) << time;
        auto image = converter.image(**frame);
        ASSERT_TRUE(image);
        const Rgba centre = testing::pixelAt(image->get(), 32, 24);
        const int grey = greyOfFrame(index);
        EXPECT_TRUE(testing::near(centre, {grey, grey, grey}, 4)) << time << " " << centre;
    }
}

// Root mean square of interleaved samples [from, to) seconds at 48 kHz, stereo.
double loudness(const std::vector<float>& samples, double from, double to) {
    double sum = 0;
    // Doubling after the cast keeps the index on the first channel of a sample pair: 0.02 s is
    // pair 960, index 1,920. The range must not be empty and must lie inside `samples`, as neither
    // is checked.
    const auto first = static_cast<std::size_t>(from * 48'000) * 2;
    const auto last = static_cast<std::size_t>(to * 48'000) * 2;
    for (std::size_t i = first; i < last; ++i)
        sum += double{samples[i]} * samples[i];
    return std::sqrt(sum / static_cast<double>(last - first));
}

TEST(CompositionAudioReaderTest, SegmentsSoundInPlaceWithSilenceBetween) {
    testing::TempDir place;
    testing::makeMovie(place.path() / "sound.mp4", 1.0, 64, 48, 1);
    auto opened = openRecordingMovie("sound.mp4", place.path());
    ASSERT_TRUE(opened) << opened.error().message;
    std::shared_ptr<const MovieFile> movie = std::move(*opened);
    const MovieStream* sound = movie->firstStream(MovieStreamKind::audio);
    ASSERT_NE(sound, nullptr);

    MovieComposition composition;
    CompositionTrack* track = composition.addMutableTrack(CompositionTrack::Kind::audio, 0);
    // The range is a start and a duration: source time 0.2 to 0.6 s plays at 0 to 0.4 s.
    ASSERT_TRUE(track->insertTimeRange({seconds(0.2), seconds(0.4)}, movie, sound, seconds(0)));
    // Placed at 1.0, this leaves a gap from 0.4 s and moves the track's end to 1.3 s, which is why
    // the insertion at 1.2 must fail.
    ASSERT_TRUE(track->insertTimeRange({seconds(0), seconds(0.3)}, movie, sound, seconds(1.0)));
    // Nothing may be placed before the track's end.
    EXPECT_FALSE(track->insertTimeRange({seconds(0), seconds(0.1)}, movie, sound, seconds(1.2)));

    // Played from the start in blocks, as a player pulls it.
    CompositionAudioReader reader(composition, track->trackID);
    std::vector<float> played;
    // 72,000 sample pairs are 1.5 s. The last block starts at 71,680 and runs past that, and
    // blocks beyond the track's end at 1.3 s must still come back at full length.
    for (std::int64_t first = 0; first < 72'000; first += 1'024) {
        auto block = reader.read(first, 1'024);
        ASSERT_TRUE(block) << block.error().message;
        ASSERT_EQ(block->size(), 2'048u);
        played.insert(played.end(), block->begin(), block->end());
    }
    // The loud windows stay 20 ms inside the segments and the silent ones 10 ms outside. Silence
    // is compared with exactly 0, so sound decoded beyond a segment's edge would fail the test.
    EXPECT_GT(loudness(played, 0.02, 0.38), 0.03);
    EXPECT_EQ(loudness(played, 0.41, 0.99), 0);
    EXPECT_GT(loudness(played, 1.02, 1.28), 0.03);
    EXPECT_EQ(loudness(played, 1.31, 1.49), 0);

    // A jump into the second segment starts there at once.
    CompositionAudioReader jumping(composition, track->trackID);
    // At 48 kHz, pair 52,800 is 1.1 s, so 0.1 s into the second segment, and 4,800 pairs last 0.1
    // s. The reader is new, so no earlier read has brought it near that place.
    auto jumped = jumping.read(52'800, 4'800);
    ASSERT_TRUE(jumped) << jumped.error().message;
    EXPECT_GT(loudness(*jumped, 0.0, 0.1), 0.03);
}

constexpr Rgba kRed{255, 0, 0};
constexpr Rgba kBlue{0, 0, 255};
constexpr Rgba kGreen{0, 255, 0};

TEST(ComposedProjectTest, ScreenCameraAndCursorFromMoviesOnDisk) {
    testing::LayerPackage package;
    const fs::path& root = package.root();
    // A copy: the edits below leave the package's own manifest alone, while the files still go
    // under its root.
    RecordingProjectManifest manifest = package.manifest();
    manifest.width = 160;
    manifest.height = 90;
    RecordedSegment& segment = manifest.segments[0];
    segment.durationUs = 3'000'000;
    // The camera starts 600,000 - 100,000 µs, so 0.5 s, after the screen. That splits the 3 s into
    // two instructions, the first without a camera.
    segment.screenOffsetUs = 100'000;
    segment.camera = RecordingProjectLayout::camera(0);
    segment.cameraOffsetUs = 600'000;
    const std::string chunk = RecordingProjectLayout::chunk(0, 7);
    segment.chunks = {{0, 5'000'000, chunk}};
    manifest.defaults.camera.emplace();
    manifest.defaults.camera->shape = CameraLayerSettings::Shape::square;

    // The movie writer keeps all but the last frame.
    fs::create_directories((root / segment.screen).parent_path());
    testing::MovieSpec screen;
    screen.width = 160;
    screen.height = 90;
    screen.frames = 31;
    // The halves meet at x = 80. The pointer written below at x = 100 is on the blue half, where
    // the red cursor can be told from the screen.
    screen.colour = [](int, int x, int) {
        return x < 80 ? std::array<std::uint8_t, 3>{255, 0, 0}
                      : std::array<std::uint8_t, 3>{0, 0, 255};
    };
    testing::writeMovie(root / segment.screen, screen);
    testing::MovieSpec camera;
    camera.frames = 31;
    camera.colour = [](int, int, int) { return std::array<std::uint8_t, 3>{0, 255, 0}; };
    testing::writeMovie(root / *segment.camera, camera);
    // This single event at time 0 has to place the cursor for all the times composed below.
    testing::write_file(root / chunk, *encodeRecordedEvents({testing::pointerAt(0, 100, 30)}));

    auto composition =
        recordingComposition(manifest, root, {{seconds(0), seconds(3)}}, std::nullopt, {}, false);
    ASSERT_TRUE(composition) << composition.error().message;
    ASSERT_EQ(composition->instructions.size(), 2u);
    EXPECT_FALSE(composition->instructions[0]->cameraID);
    EXPECT_TRUE(composition->instructions[1]->cameraID);

    CompositionVideoReader reader(composition->asset);
    RecordingVideoCompositor compositor;
    const auto compose = [&](double time, double scale) {
        // Must be set before the request is made, because the render context is taken from
        // `composition->video`.
        composition->video.renderScale = scale;
        auto request = std::make_shared<testing::ReaderRequest>(
            *composition, reader, seconds(time), CompositionRenderContext::of(composition->video));
        compositor.startRequest(request);
        return request->wait();
    };

    // Camera layer: 35.2 × 35.2, 3.6 from the bottom-right corner.
    const int cameraX = 139;
    const int cameraY = 21;
    // The middle time goes back behind the first, so the same reader has to jump as well as
    // advance.
    for (const double time : {1.0, 0.25, 2.5}) {
        auto frame = compose(time, 1);
        ASSERT_TRUE(frame) << frame.error();
        // Here y counts from the bottom. The cursor is sampled 34 rows from the top, written as 90
        // - 1 - 34; that is 4 right of and 4 below the pointer, so the middle of the 16 × 16
        // picture, given its hot spot (4, 4).
        const auto at = [&](int x, int y) {
            return testing::pixelAt(frame->pixels.get(), frame->stride, frame->height, x, y);
        };
        EXPECT_TRUE(testing::near(at(20, 45), kRed, 16)) << at(20, 45);
        EXPECT_TRUE(testing::near(at(130, 70), kBlue, 16)) << at(130, 70);
        // The cursor's hot spot on the pointer at (100, 30) from the top.
        EXPECT_TRUE(testing::near(at(104, 90 - 1 - 34), testing::kCursorRed, 16));
        const Rgba cameraCentre = at(cameraX, cameraY);
        // At 0.25 s the camera has not started, so the blue half of the screen shows where the
        // layer will be.
        EXPECT_TRUE(testing::near(cameraCentre, time < 0.5 ? kBlue : kGreen, 16))
            << time << " " << cameraCentre;
    }

    // Half the size: the whole canvas scaled into the buffer.
    auto half = compose(1.0, 0.5);
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ(half->width, 80);
    EXPECT_EQ(half->height, 45);
    const auto at = [&](int x, int y) {
        return testing::pixelAt(half->pixels.get(), half->stride, half->height, x, y);
    };
    // The points are about half of those above: (10, 22) for (20, 45), (65, 35) for (130, 70) and
    // (69, 10) for the camera's centre. A picture cropped to the buffer instead of scaled would
    // show red at x = 65.
    EXPECT_TRUE(testing::near(at(10, 22), kRed, 16));
    EXPECT_TRUE(testing::near(at(65, 35), kBlue, 16));
    EXPECT_TRUE(testing::near(at(cameraX / 2, cameraY / 2), kGreen, 16));
}

}  // namespace
}  // namespace pimo_capture_native
