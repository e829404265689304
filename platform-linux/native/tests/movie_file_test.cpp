// Opening movies made by FFmpeg: stream kinds in order, exact time ranges, sizes, and the display
// matrix of a turned camera movie.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<MovieFile>, RecordingError> openMovie(const fs::path& path) {
    return MovieFile::open(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

TEST(MovieFile, DescribesEveryStreamInOrder) {
    testing::TempDir folder;
    const fs::path path = folder.path() / "screen.mp4";
    testing::makeMovie(path, 1.0, 320, 240, 2);
    auto movie = openMovie(path);
    ASSERT_TRUE(movie) << movie.error().message;
    const auto streams = (*movie)->streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].kind, MovieStreamKind::video);
    EXPECT_EQ(streams[0].naturalSize, (PictureSize{320, 240}));
    EXPECT_EQ(streams[0].transform, AffineTransform::identity());
    EXPECT_EQ(streams[0].codecParameters->codec_id, AV_CODEC_ID_H264);
    // The edit list leaves the frames' reordering delay out: 30 frames from 0 on.
    EXPECT_EQ(streams[0].timeRange.start, MediaTime::zero());
    EXPECT_EQ(streams[0].timeRange.duration, MediaTime(1, 1));

    const auto audio = (*movie)->streams(MovieStreamKind::audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0]->index, 1);
    EXPECT_EQ(audio[1]->index, 2);
    EXPECT_EQ(audio[0]->codecParameters->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio[0]->naturalSize, (PictureSize{}));
    // The encoder's priming samples are cut by the edit list.
    EXPECT_EQ(audio[0]->timeRange.start, MediaTime::zero());
    EXPECT_NEAR(audio[0]->timeRange.duration.seconds(), 1.0, 0.03);
}

TEST(MovieFile, ReadsTheDisplayMatrix) {
    testing::TempDir folder;
    testing::makeMovie(folder.path() / "plain.mp4", 0.5, 192, 108);
    testing::copyWithRotation(folder.path() / "plain.mp4", folder.path() / "turned.mp4", 90);
    auto movie = openMovie(folder.path() / "turned.mp4");
    ASSERT_TRUE(movie) << movie.error().message;
    const MovieStream& video = *(*movie)->streams(MovieStreamKind::video).at(0);
    // The track matrix as stored: a quarter turn, the picture shown 108 wide and 192 high.
    EXPECT_EQ(video.transform, (AffineTransform{0, 1, -1, 0, 0, 0}));
    EXPECT_EQ(video.naturalSize.applying(video.transform), (PictureSize{-108, 192}));
}

TEST(MovieFile, RefusesWhatIsNoMovie) {
    testing::TempDir folder;
    testing::write_file(folder.path() / "text.mp4", "not a movie at all");
    auto text = openMovie(folder.path() / "text.mp4");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message.starts_with("Cannot open the movie: "))
        << text.error().message;
    testing::write_file(folder.path() / "empty.mp4", "");
    EXPECT_FALSE(openMovie(folder.path() / "empty.mp4"));
}

}  // namespace
}  // namespace pimo_capture_native
