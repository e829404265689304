// Opening the preview's source: a plain movie with its audio joined over the kept ranges, a
// project by its manifest with no fallback to the movie path, and a damaged movie.
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

// Generates small movies and a project in a temporary directory, opens them with
// PreviewMedia::load and hands the result, with the source ranges to keep, to
// PreviewTimeline::make. The checks then read the timeline's end, its mapping from source to
// output time and whether it carries a video composition. Both tests finish by loading a damaged
// input, which has to come back as an error value.
MediaTimeRange msRange(std::int64_t startMs, std::int64_t endMs) {
    return {MediaTime(startMs, 1000), MediaTime(endMs - startMs, 1000)};
}

TEST(PreviewMedia, AMovieOpensWithItsAudioAndPlaysItsKeptRangesJoined) {
    testing::TempDir place;
    const fs::path movie = place.path() / "clip.mp4";
    testing::makeMovie(movie, 3.0, 160, 120, 1);
    const auto media = PreviewMedia::load(movie);
    ASSERT_TRUE(media.has_value()) << media.error().message;
    EXPECT_EQ(media->manifest(), nullptr);
    EXPECT_EQ(std::get<VideoFileSources>(media->sources).audio.size(), 1U);

    const auto timeline =
        PreviewTimeline::make(*media, {msRange(500, 1500), msRange(2000, 2500)}, nullptr);
    ASSERT_TRUE(timeline.has_value()) << timeline.error().message;
    EXPECT_FALSE(timeline->video().has_value());
    // The first range gives 1,000 ms and the second 500 ms; the cut between them takes no output
    // time.
    EXPECT_EQ(timeline->end(), MediaTime(1500, 1000));
    EXPECT_EQ(timeline->asset().duration(), MediaTime(1500, 1000));
    // 2,100 ms lies 100 ms into the second range, which starts at output 1,000 ms, hence 1,100 ms.
    EXPECT_EQ(timeline->outputAtSourceMs(2100), MediaTime(1100, 1000));

    const fs::path damaged = place.path() / "damaged.mp4";
    testing::write_file(damaged, "not a movie at all");
    EXPECT_FALSE(PreviewMedia::load(damaged).has_value());
}

TEST(PreviewMedia, AProjectOpensByItsManifestAndNeverAsAMovie) {
    testing::TempDir place;
    const fs::path root =
        place.path() / ("Take." + std::string(RecordingProjectLayout::fileExtension));
    testing::makeMovie(root / RecordingProjectLayout::screen(0), 1.0, 160, 120, 1);
    ASSERT_TRUE(testing::validManifest(1'000'000).save(root));
    const fs::path manifest = root / RecordingProjectManifest::fileName;

    auto presentation =
        std::make_shared<RecordingLayerPresentation>(testing::validManifest().defaults);
    const auto media = PreviewMedia::load(manifest);
    ASSERT_TRUE(media.has_value()) << media.error().message;
    ASSERT_NE(media->manifest(), nullptr);
    const auto timeline = PreviewTimeline::make(*media, {msRange(200, 700)}, presentation);
    ASSERT_TRUE(timeline.has_value()) << timeline.error().message;
    ASSERT_TRUE(timeline->video().has_value());
    // Output time zero stands for the start of the only kept range.
    EXPECT_EQ(timeline->firstSourceMs(), 200.0);

    // The screen movie beside the manifest is still intact, so this load could succeed only by
    // falling back to it.
    testing::write_file(manifest, "{");
    EXPECT_FALSE(PreviewMedia::load(manifest).has_value());
}

}  // namespace
}  // namespace pimo_capture_native
