// The cached flat movie of a recording project: its name follows the project's files, callers share
// one render, a cancelled render leaves nothing, and two spellings of one manifest both get it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utility>

#include <thread>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/export/FlatMovieCache.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"
#include "platform-linux/native/tests/composition_fixtures.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
namespace exports = recording_project_exports;

// A project of one short segment, and the user's cache in a folder of the test's own.
class FlatMovie : public ::testing::Test {
  protected:
    // Builds the package on disk in the order the exporter needs it: folders, the screen movie,
    // then the manifest that names the movie relative to the package root.
    void SetUp() override {
        // Set before the first export call, so that movies land in this test's folder and no
        // earlier run can supply a finished one.
        setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
        RecordingProjectManifest manifest = package.manifest();
        manifest.width = 64;
        manifest.height = 48;
        fs::create_directories((package.root() / manifest.segments[0].screen).parent_path());
        testing::MovieSpec screen;
        screen.frames = 11;
        screen.colour = [](int, int, int) { return std::array<std::uint8_t, 3>{0, 0, 255}; };
        testing::writeMovie(package.root() / manifest.segments[0].screen, screen);
        ASSERT_TRUE(manifest.save(package.root()));
        screenPath = package.root() / manifest.segments[0].screen;
    }

    // The finished movies and work files in the cache.
    std::vector<std::string> cached() const {
        std::vector<std::string> names;
        // The folder may not exist before the first render, and iterating a missing folder throws;
        // it counts as empty.
        if (fs::exists(exports::cacheFolder())) {
            for (const auto& entry : fs::directory_iterator(exports::cacheFolder()))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    testing::TempDir cache;
    testing::LayerPackage package;
    fs::path manifest() const { return package.root() / "manifest.json"; }
    fs::path screenPath;
};

// The hook is global to the process, so the test clears it before and after. The second clearing
// comes ahead of the assertions, so a failure cannot leave it installed. A plain movie path comes
// back unchanged although no such file exists.
TEST(FlatMovieHook, TheBridgeMakesTheCacheTheFileServicesFlatMovie) {
    hooks::setFlatMovie({});
    EXPECT_EQ(hooks::flatMovie("/videos/movie.mp4", {}).error(), hooks::kProjectCopyUnavailable);
    vq_install_flat_movie_hook();
    auto movie = hooks::flatMovie("/videos/movie.mp4", {});
    hooks::setFlatMovie({});
    ASSERT_TRUE(movie);
    EXPECT_EQ(*movie, "/videos/movie.mp4");
}

// Whole seconds keep a ".0", and even 1e22 is written out in full without an exponent.
TEST(FlatMovieTimes, ShortestFixedTextWithAFraction) {
    const std::pair<double, const char*> cases[] = {{0, "0.0"},
                                                    {1700000000, "1700000000.0"},
                                                    {1700000000.25, "1700000000.25"},
                                                    {1e22, "10000000000000000000000.0"}};
    for (auto [seconds, text] : cases)
        EXPECT_EQ(exports::modificationTimeText(seconds), text);
}

TEST_F(FlatMovie, MoviesPassAndProjectsRenderOnceSharedByCallers) {
    EXPECT_EQ(exports::file("/videos/Clip.mp4").value(), fs::path("/videos/Clip.mp4"));

    // Starts as an error, because a default-constructed expected would hold an empty path and pass
    // for success if the thread never assigned it.
    std::expected<fs::path, RecordingError> first = std::unexpected(RecordingError("unset"));
    std::thread other([&] { first = exports::file(manifest()); });
    // Both threads ask for the same manifest, and either may come first. The single name in the
    // cache afterwards shows that they ended with one movie and no leftover work file.
    auto second = exports::file(manifest());
    other.join();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(cached(), std::vector<std::string>{second->filename().string()});
    EXPECT_TRUE(second->filename().string().starts_with("Recording-"));

    // Touching an asset names a new movie.
    struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    // The access time is left alone and the modification time becomes 1,000,000,000 seconds. The
    // bytes stay the same, so the new name can only come from the time.
    ASSERT_EQ(utimensat(AT_FDCWD, screenPath.c_str(), later, 0), 0);
    auto touched = exports::file(manifest());
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *second);

    // Another spelling of the same manifest renders again and answers the movie in place.
    const fs::path spelled = package.root() / ".." / package.root().filename() / "manifest.json";
    // The path through ".." differs as text but leads to the same file, so the keys must agree.
    EXPECT_EQ(exports::cacheKey(spelled).value(), exports::cacheKey(manifest()).value());
    // With the finished movie gone, neither caller can be served from the cache, and the two
    // spellings compete to put the same name in place.
    fs::remove(*touched);
    std::expected<fs::path, RecordingError> plain = std::unexpected(RecordingError("unset"));
    std::thread racer([&] { plain = exports::file(manifest()); });
    auto viaSpelling = exports::file(spelled);
    racer.join();
    ASSERT_TRUE(viaSpelling) << viaSpelling.error().message;
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*viaSpelling, *touched);
    // The two are the movie from before the touch and the one just rendered again.
    EXPECT_EQ(cached().size(), 2u) << "no work file is left";
}

// The render may win the race against the cancel, so both outcomes are accepted; what must hold
// either way is that no work file remains.
TEST_F(FlatMovie, CancelLeavesNoWorkFile) {
    exports::cancel(manifest());  // nothing running: returns at once
    std::expected<fs::path, RecordingError> outcome = std::unexpected(RecordingError("unset"));
    std::thread render([&] { outcome = exports::file(manifest()); });
    // Wait until the render has started writing, or has finished.
    for (int i = 0; i < 500 && cached().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above ends after 500 turns of 2 ms, about a second, so a render that never shows a
    // file cannot hang the test here.
    exports::cancel(manifest());
    render.join();
    // A cancelled render must leave the cache empty, since it was the only one in this folder. A
    // render that finished first may keep its movie.
    if (!outcome) {
        EXPECT_EQ(outcome.error(), RecordingError::cancelled());
        EXPECT_TRUE(cached().empty());
    }
    // Work files are told from finished movies by the ".export-" prefix.
    for (const std::string& name : cached())
        EXPECT_FALSE(name.starts_with(".export-")) << name;
}

}  // namespace
}  // namespace pimo_capture_native
