// Opening a project's sources: segment starts, the camera of one segment only, audio tracks in
// order, the length check, and a stop between segments.
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingSources.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

// Segment lengths: 1 s, 2.5 s and 0.5 s of 30 frames a second.
constexpr std::int64_t kDurationsUs[] = {1'000'000, 2'500'000, 500'000};

// The movies on disk are shared by the suite, but each test builds its own manifest with
// manifest(), changes that copy and hands it to load(), so no change leaks into another test. A
// test that wants a different event reader replaces readers_ before it calls load().
class RecordingSourcesTest : public ::testing::Test {
  protected:
    // The movies are made once for the whole suite.
    static void SetUpTestSuite() {
        // Held by a static pointer because the directory has to outlive the fixture object, which
        // GoogleTest makes anew for each test.
        place_ = new testing::TempDir();
        const fs::path root = place_->path() / "Take.movo";
        // The last argument sets the audio tracks: two here, one in the next movie and none in the
        // third. The audio counts checked in the first test depend on this.
        testing::makeMovie(root / RecordingProjectLayout::screen(0), 1.0, 160, 120, 2);
        testing::makeMovie(root / RecordingProjectLayout::screen(1), 2.5, 160, 120, 1);
        testing::makeMovie(root / RecordingProjectLayout::screen(2), 0.5, 160, 120);
        testing::makeMovie(place_->path() / "camera.mp4", 0.2, 192, 108);
        // Turned by 90 degrees, the 192 × 108 picture stands upright, so its aspect becomes 108 /
        // 192 = 0.5625. Only the path of segment 1 gets a camera movie.
        testing::copyWithRotation(place_->path() / "camera.mp4",
                                  root / RecordingProjectLayout::camera(1), 90);
        // A file with sound and no picture, for the cases that name a screen or camera movie
        // without a video track.
        ASSERT_TRUE(testing::runFfmpeg("-f lavfi -i sine=duration=0.2 -c:a aac " +
                                       testing::quoted(root / "sound.mp4")));
    }
    static void TearDownTestSuite() {
        delete place_;
        place_ = nullptr;
    }

    static RecordingProjectManifest manifest() {
        RecordingProjectManifest m = testing::validManifest();
        m.segments.clear();
        for (std::int64_t i = 0; i < 3; ++i) {
            RecordedSegment segment;
            segment.screen = RecordingProjectLayout::screen(i);
            segment.durationUs = kDurationsUs[i];
            // The path differs per segment, so the chunk lists recorded by readers_ can be told
            // apart.
            segment.chunks.push_back({0, 1'000, RecordingProjectLayout::chunk(i, 0)});
            m.segments.push_back(segment);
        }
        m.segments[1].camera = RecordingProjectLayout::camera(1);
        m.segments[1].cameraOffsetUs = 40;
        // Both this layer and the `camera` argument of load() are needed before a camera movie is
        // opened.
        m.defaults.camera.emplace();
        return m;
    }

    std::expected<RecordingSources, RecordingError> load(const RecordingProjectManifest& m,
                                                         bool includeAudio, bool camera,
                                                         std::stop_token stop = {}) {
        return RecordingSources::load(m, root(), includeAudio, camera, readers_, stop);
    }

    static fs::path root() { return place_->path() / "Take.movo"; }

    // The chunk lists the reader factory was given, in order.
    std::vector<std::vector<RecordedEventChunk>> readChunks_;
    // Notes each chunk list and succeeds with a null reader: the expected holds a value, so the
    // load goes on without any event files on disk.
    RecordedEventReaderFactory readers_ = [this](const fs::path& at,
                                                 const std::vector<RecordedEventChunk>& chunks)
        -> std::expected<std::shared_ptr<RecordedEventReader>, RecordingError> {
        EXPECT_EQ(at, root());
        readChunks_.push_back(chunks);
        return nullptr;
    };

    static testing::TempDir* place_;
};

testing::TempDir* RecordingSourcesTest::place_ = nullptr;

TEST_F(RecordingSourcesTest, LoadsEverySegmentWithTheCameraWhereItWasRecorded) {
    auto sources = load(manifest(), true, true);
    ASSERT_TRUE(sources) << sources.error().message;
    ASSERT_EQ(sources->segments.size(), 3u);
    EXPECT_TRUE(sources->camera);
    EXPECT_EQ(sources->manifest, manifest());
    ASSERT_TRUE(sources->assets);
    // Taken from the picture as shown, after the rotation; the stored size would give 192 / 108,
    // about 1.78.
    EXPECT_DOUBLE_EQ(sources->cameraSourceAspect, 0.5625);
    EXPECT_EQ(readChunks_.size(), 3u);
    EXPECT_EQ(readChunks_[2], manifest().segments[2].chunks);

    // Each start is the sum of the durations before it: 1,000,000 + 2,500,000 = 3,500,000 for the
    // last.
    const std::int64_t starts[] = {0, 1'000'000, 3'500'000};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& segment = sources->segments[i];
        EXPECT_EQ(segment.startUs, starts[i]) << i;
        EXPECT_EQ(segment.meta, manifest().segments[i]) << i;
        ASSERT_NE(segment.screen, nullptr);
        EXPECT_EQ(segment.screenRange.duration, recordingTime(kDurationsUs[i])) << i;
        EXPECT_EQ(segment.transform, AffineTransform::identity());
        EXPECT_EQ(segment.cameraAsset != nullptr, i == 1) << i;
        EXPECT_EQ(segment.camera != nullptr, i == 1) << i;
        EXPECT_EQ(segment.cameraRange.has_value(), i == 1) << i;
    }
    const auto& withCamera = sources->segments[1];
    // The 90 degree turn of the copied movie arrives as a transform without any shift, while a
    // segment without a camera keeps the identity.
    EXPECT_EQ(withCamera.cameraTransform, (AffineTransform{0, 1, -1, 0, 0, 0}));
    EXPECT_EQ(sources->segments[0].cameraTransform, AffineTransform::identity());

    // Audio in file order, each with its own range.
    const auto& audio = sources->segments[0].audio;
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].first->index, 1);
    EXPECT_EQ(audio[1].first->index, 2);
    EXPECT_EQ(audio[0].second, audio[0].first->timeRange);
    EXPECT_EQ(sources->segments[1].audio.size(), 1u);
    EXPECT_TRUE(sources->segments[2].audio.empty());
}

TEST_F(RecordingSourcesTest, LeavesOutWhatWasNotAskedFor) {
    auto silent = load(manifest(), false, false);
    ASSERT_TRUE(silent) << silent.error().message;
    EXPECT_FALSE(silent->camera);
    // The aspect reported when no camera was opened, although this manifest still names one.
    EXPECT_DOUBLE_EQ(silent->cameraSourceAspect, 4.0 / 3.0);
    for (const auto& segment : silent->segments) {
        EXPECT_TRUE(segment.audio.empty());
        EXPECT_EQ(segment.cameraAsset, nullptr);
        EXPECT_EQ(segment.cameraTransform, AffineTransform::identity());
    }
    // Without a camera layer no camera movie is opened, even one that would fail.
    RecordingProjectManifest noLayer = manifest();
    // The camera is asked for in the call below, but the missing layer overrides that.
    noLayer.defaults.camera.reset();
    noLayer.segments[1].camera = "sources/0002/none.mp4";
    auto uncamera = load(noLayer, true, true);
    ASSERT_TRUE(uncamera) << uncamera.error().message;
    EXPECT_FALSE(uncamera->camera);
    EXPECT_DOUBLE_EQ(uncamera->cameraSourceAspect, 4.0 / 3.0);

    // No segments is a valid input: the load succeeds with an empty list.
    RecordingProjectManifest empty = manifest();
    empty.segments.clear();
    auto nothing = load(empty, true, true);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->segments.empty());
}

TEST_F(RecordingSourcesTest, RefusesSegmentsThatDoNotFit) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*change)(RecordingProjectManifest&);
        std::string error;
    };
    // The length check works in one direction with a small allowance. A manifest of 1,000,002 µs
    // over a 1,000,000 µs track passes and 1,000,003 µs is refused, while a track 100,000 µs
    // longer than its manifest is accepted.
    const Case cases[] = {
        {"2 µs short", [](auto& m) { m.segments[0].durationUs += 2; }, ""},
        {"3 µs short", [](auto& m) { m.segments[0].durationUs += 3; },
         "A screen segment is shorter than its manifest"},
        {"longer track", [](auto& m) { m.segments[2].durationUs -= 100'000; }, ""},
        {"no video", [](auto& m) { m.segments[2].screen = "sound.mp4"; },
         "A recording screen segment is missing"},
        {"camera without video", [](auto& m) { m.segments[1].camera = "sound.mp4"; },
         "A recorded camera segment is missing"},
        {"screen outside", [](auto& m) { m.segments[0].screen = "../camera.mp4"; },
         "Invalid recording asset path"},
        {"camera outside", [](auto& m) { m.segments[1].camera = "/camera.mp4"; },
         "Invalid recording asset path"},
        {"bad cursor",
         [](auto& m) {
             m.cursors["c"] = {"inputs/cursors/c.png", 0, 0, 0, 0};
         },
         "Invalid recorded cursor image"},
    };
    for (const auto& c : cases) {
        // A fresh manifest for each case, so that an error can only come from that case's change.
        RecordingProjectManifest changed = manifest();
        c.change(changed);
        auto sources = load(changed, true, true);
        // error() may be read only when the load failed, so a success is compared as an empty
        // message.
        EXPECT_EQ(sources ? "" : sources.error().message, c.error) << c.name;
    }

    // Given straight to RecordingSources::load instead of through the fixture, whose factory
    // succeeds. The factory's own error has to come out unchanged.
    const RecordedEventReaderFactory refusing = [](const fs::path&,
                                                   const std::vector<RecordedEventChunk>&)
        -> std::expected<std::shared_ptr<RecordedEventReader>, RecordingError> {
        return std::unexpected(RecordingError("Invalid recorded event chunks"));
    };
    EXPECT_EQ(RecordingSources::load(manifest(), root(), true, true, refusing).error().message,
              "Invalid recorded event chunks");
}

TEST_F(RecordingSourcesTest, AStopBeforeTheSecondSegmentEndsTheLoad) {
    std::stop_source stop;
    readers_ = [&stop](const fs::path&, const std::vector<RecordedEventChunk>&)
        -> std::expected<std::shared_ptr<RecordedEventReader>, RecordingError> {
        // Asked for from inside the load, while a segment's reader is being made. The load is then
        // already under way, and the moment doesn't depend on the timing of a second thread.
        stop.request_stop();
        return nullptr;
    };
    auto sources = load(manifest(), true, true, stop.get_token());
    ASSERT_FALSE(sources);
    EXPECT_EQ(sources.error(), RecordingError::cancelled());
}

}  // namespace
}  // namespace pimo_capture_native
