// The poster frame of a recording project: its composition drawn at half its length but at most
// half a second in, at the size asked; the bridge makes it the file services' project poster.
#include "platform-linux/native/src/export/ProjectPoster.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/tests/composition_fixtures.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

class ProjectPosterTest : public ::testing::Test {
  protected:
    // A 64 × 48 project of one segment of `durationUs` whose screen movie shows frame n, ten a
    // second, in `greyOfFrame(n)`.
    fs::path project(std::int64_t durationUs) {
        RecordingProjectManifest manifest = package.manifest();
        manifest.width = 64;
        manifest.height = 48;
        manifest.segments[0].durationUs = durationUs;
        const fs::path screen = package.root() / manifest.segments[0].screen;
        fs::create_directories(screen.parent_path());
        testing::MovieSpec movie;
        movie.frames = 41;
        movie.colour = [](int index, int, int) {
            const std::uint8_t grey = testing::greyOfFrame(index);
            return std::array<std::uint8_t, 3>{grey, grey, grey};
        };
        testing::writeMovie(screen, movie);
        EXPECT_TRUE(manifest.save(package.root()));
        return package.root() / "manifest.json";
    }

    testing::LayerPackage package;
};

// The grey at the picture's centre.
int centreGrey(const Picture& picture) {
    const auto* pixel =
        &picture.rgba[(std::size_t(picture.height / 2) * picture.width + picture.width / 2) * 4];
    EXPECT_EQ(pixel[3], 255);
    return pixel[1];
}

TEST_F(ProjectPosterTest, TheFrameAtHalfTheLengthButAtMostHalfASecondIn) {
    struct Case {
        std::int64_t durationUs;
        int frame;
    };
    for (const Case c : {Case{700'000, 3}, Case{4'000'000, 5}}) {
        SCOPED_TRACE(c.durationUs);
        auto picture = projectPoster(project(c.durationUs), 32, {});
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, 32);
        EXPECT_EQ(picture->height, 24);
        EXPECT_NEAR(centreGrey(*picture), testing::greyOfFrame(c.frame), 8);
    }
}

TEST_F(ProjectPosterTest, TheBridgeInstallsItAsTheFileServicesPoster) {
    const fs::path manifest = project(1'000'000);
    hooks::setProjectPoster({});
    vq_install_project_poster_hook();
    auto picture = hooks::projectPoster(manifest, 16, {});
    hooks::setProjectPoster({});
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width, 16);
    // A manifest that does not read fails with the reader's text.
    testing::write_file(manifest, "{}");
    auto broken = projectPoster(manifest, 16, {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), RecordingProjectManifest::load(manifest).error().message);
}

}  // namespace
}  // namespace pimo_capture_native
