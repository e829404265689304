// What is left of a recording that stopped short: a fragmented movie cut after its last whole
// fragment, and the staging package of a recording that never stopped finished from it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordingRecovery.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A movie as the recorder writes it: fragments of one second (a key frame each second).
void makeFragmentedMovie(const fs::path& path, double seconds) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(testing::runFfmpeg(fmt::format(
        "-f lavfi -i testsrc=size=320x240:rate=30:duration={} -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0 -movflags "
        "frag_keyframe+delay_moov+default_base_moof -f mp4 {}",
        seconds, testing::quoted(path))));
}

struct Box {
    std::string type;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The top-level boxes of a whole movie.
std::vector<Box> boxesOf(const std::string& bytes) {
    std::vector<Box> boxes;
    for (std::uint64_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        boxes.push_back({bytes.substr(at + 4, 4), at, at + size});
        at += size;
    }
    return boxes;
}

// The n-th box of `type` (0 first).
Box nth(const std::vector<Box>& boxes, const std::string& type, int n) {
    for (const Box& box : boxes)
        if (box.type == type && n-- == 0)
            return box;
    ADD_FAILURE() << "no " << type;
    return {};
}

std::optional<double> secondsOf(const fs::path& movie) {
    auto duration = videoDurationUs(movie);
    if (!duration || !*duration)
        return std::nullopt;
    return static_cast<double>(**duration) / 1e6;
}

TEST(RecordingRecovery, AMovieIsCutAfterItsLastWholeFragment) {
    TempDir dir;
    const fs::path whole = dir / "whole.mp4";
    makeFragmentedMovie(whole, 4);
    const std::string bytes = read_file(whole);
    const auto boxes = boxesOf(bytes);
    const Box third = nth(boxes, "moof", 2);
    const Box thirdMedia = nth(boxes, "mdat", 2);
    struct Case {
        const char* name;
        std::uint64_t length;  // of the movie as it was left
        std::optional<std::uint64_t> kept;
        std::optional<double> seconds;  // that play afterwards
    };
    const Case cases[] = {
        {"whole", bytes.size(), bytes.size(), 4.0},
        {"in the third fragment's media", thirdMedia.start + 100, third.start, 2.0},
        {"after the third fragment's header", thirdMedia.start, third.start, 2.0},
        {"in the middle of a box header", third.start + 3, third.start, 2.0},
        {"after the third fragment", thirdMedia.end, thirdMedia.end, 3.0},
        {"before any fragment", nth(boxes, "moov", 0).start + 10, std::nullopt, std::nullopt},
        {"empty", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path movie = dir / "movie.mp4";
        write_file(movie, bytes.substr(0, c.length));
        auto cut = cutAtLastFragment(movie);
        if (!c.kept) {
            EXPECT_FALSE(cut) << c.name;
            EXPECT_EQ(fs::file_size(movie), c.length) << c.name << ": nothing changes";
            continue;
        }
        ASSERT_TRUE(cut) << c.name << ": " << cut.error().message;
        EXPECT_EQ(*cut, *c.kept) << c.name;
        EXPECT_EQ(fs::file_size(movie), *c.kept) << c.name;
        EXPECT_EQ(secondsOf(movie), c.seconds) << c.name;
    }
}

// A recording killed in its second segment: the first, which a pause finished, stays as its
// manifest lists it; the second is cut at its last whole fragment and comes with the input
// chunks written for it; a third that never got a frame is not there.
TEST(RecordingRecovery, AKilledRecordingIsFinishedFromWhatWasWritten) {
    TempDir dir;
    const fs::path staging = dir / ".pimo-capture-recording-0A1B.movo";
    makeFragmentedMovie(staging / "sources/0001/screen.mp4", 1);
    auto listed = testing::validManifest(1'000'000);
    listed.name = "Demo";
    listed.width = 320;
    listed.height = 240;
    listed.segments[0].screen = "sources/0001/screen.mp4";
    ASSERT_TRUE(listed.save(staging));
    makeFragmentedMovie(staging / "sources/0002/screen.mp4", 3);
    const std::string second = read_file(staging / "sources/0002/screen.mp4");
    write_file(staging / "sources/0002/screen.mp4",
               second.substr(0, nth(boxesOf(second), "mdat", 2).start + 50));
    auto events = encodeRecordedEvents(
        {{.timeUs = 100'000, .kind = RecordedInputEvent::Kind::pointer, .x = 5, .y = 6},
         {.timeUs = 1'900'000, .kind = RecordedInputEvent::Kind::pointer, .x = 7, .y = 8}});
    ASSERT_TRUE(events);
    write_file(staging / "inputs/0002/0001.json", *events);
    write_file(staging / "inputs/0002/0002.json", "not events");
    fs::create_directories(staging / "sources/0003");

    auto manifest = recoverRecording(staging, "Demo");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(*manifest, dir / "Demo.movo" / "manifest.json");
    EXPECT_FALSE(fs::exists(staging));
    auto loaded = RecordingProjectManifest::load(*manifest);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->segments.size(), 2u);
    EXPECT_EQ(loaded->segments[0], listed.segments[0]);
    EXPECT_EQ(loaded->segments[1].screen, "sources/0002/screen.mp4");
    EXPECT_EQ(loaded->segments[1].durationUs, 2'000'000);
    EXPECT_EQ(loaded->segments[1].chunks,
              (std::vector<RecordedEventChunk>{{0, 1'900'001, "inputs/0002/0001.json"}}));
    EXPECT_EQ(loaded->name, "Demo");
    EXPECT_EQ(loaded->warnings,
              std::vector<std::string>{
                  "This recording was interrupted; it was recovered from what had been written."});
}

// Killed before a pause: no manifest yet, so the recovery makes one at the movie's size.
TEST(RecordingRecovery, ARecordingWithoutAManifestGetsOneAtItsMoviesSize) {
    TempDir dir;
    const fs::path staging = dir / ".pimo-capture-recording-2C3D.movo";
    makeFragmentedMovie(staging / "sources/0001/screen.mp4", 2);
    auto manifest = recoverRecording(staging, "Clip");
    ASSERT_TRUE(manifest) << manifest.error().message;
    auto loaded = RecordingProjectManifest::load(*manifest);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((std::tuple{loaded->name, loaded->width, loaded->height, loaded->segments.size()}),
              (std::tuple{std::string("Clip"), std::int64_t{320}, std::int64_t{240}, 1u}));
    EXPECT_EQ(loaded->segments[0].durationUs, 2'000'000);
    EXPECT_FALSE(loaded->defaults.camera);
}

TEST(RecordingRecovery, NothingReadableIsAFailureThatLeavesThePackageAsItWas) {
    TempDir dir;
    const fs::path staging = dir / ".pimo-capture-recording-4E5F.movo";
    write_file(staging / "sources/0001/screen.mp4", "not a movie");
    auto manifest = recoverRecording(staging, "Clip");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().message, "Nothing of the recording can be read");
    EXPECT_EQ(read_file(staging / "sources/0001/screen.mp4"), "not a movie");
    EXPECT_FALSE(fs::exists(dir / "Clip.movo"));
}

}  // namespace
}  // namespace pimo_capture_native
