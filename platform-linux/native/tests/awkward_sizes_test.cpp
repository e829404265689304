// Movies whose sides are odd, tiny or not a multiple of libswscale's vector blocks, through every
// path that converts their pictures: the preview of a plain movie and of a project (composed at
// its own size and scaled), the export of both, and the poster. Under AddressSanitizer the guard in
// front of libswscale (scaler_guard.cpp) aborts on any write of the library past a picture.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/media/MoviePoster.hpp"
#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/tests/export_fixtures.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"
#include "platform-linux/native/tests/scaler_guard.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 3> kLeft{230, 30, 30};
constexpr std::array<std::uint8_t, 3> kRight{30, 30, 230};

// 0.3 s at 10 frames a second: red on the left half, blue on the right.
void halvesMovie(const fs::path& path, int width, int height) {
    testing::MovieSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = 4;  // the last one has no duration
    spec.colour = [width](int, int x, int) { return x < width / 2 ? kLeft : kRight; };
    testing::writeMovie(path, spec);
}

// The picture the player shows at 0.2 s, or null.
PreviewVideoOutput::Picture pictureAtTwoTenths(const PreviewMedia& media,
                                               PreviewPlayer::Options options) {
    std::vector<MediaTimeRange> ranges{{MediaTime::zero(), MediaTime(3, 10)}};
    auto timeline = PreviewTimeline::make(media, ranges, nullptr);
    EXPECT_TRUE(timeline.has_value()) << timeline.error().message;
    if (!timeline)
        return nullptr;
    options.audio = false;
    PreviewPlayer player(std::make_shared<const PreviewTimeline>(std::move(*timeline)), options);
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    player.seek(MediaTime(2, 10), MediaTime::zero(), MediaTime::zero(),
                [done](bool finished) { done->set_value(finished); });
    if (result.wait_for(60s) != std::future_status::ready || !result.get())
        return nullptr;
    return player.output()->picture();
}

// Whether the picture is `width` × `height` with the movie's colours in its first column and
// three quarters across: memory laid out with wider lines must not skew the rows. (The codec
// smears the last column of an odd width.)
void expectHalves(const PreviewVideoOutput::Picture& picture, int width, int height,
                  const std::string& what) {
    ASSERT_NE(picture, nullptr) << what;
    cairo_surface_t* surface = picture.get();
    ASSERT_EQ(cairo_image_surface_get_width(surface), width) << what;
    ASSERT_EQ(cairo_image_surface_get_height(surface), height) << what;
    if (width < 8)
        return;  // too narrow for the halves to survive the codec's chroma
    const unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (const int y : {0, height / 2, height - 1}) {
        const unsigned char* first = rows + static_cast<std::ptrdiff_t>(y) * stride;
        const unsigned char* last = first + (3 * width / 4) * 4;
        // BGRA: red on the left, blue on the right.
        EXPECT_GT(first[2], 150) << what << " row " << y;
        EXPECT_LT(first[0], 100) << what << " row " << y;
        EXPECT_GT(last[0], 150) << what << " row " << y;
        EXPECT_LT(last[2], 100) << what << " row " << y;
    }
}

TEST(AwkwardSizesTest, PreviewCompositionExportAndPosterStayInsideTheirPictures) {
    struct Case {
        int width;
        int height;
    };
    const Case cases[] = {{1500, 800}, {1000, 600}, {1001, 601}, {1366, 9},
                          {17, 9},     {3, 5},      {2, 2}};
    const long checkedBefore = testing::scalerCallsChecked();
    testing::TempDir place;
    for (const Case& size : cases) {
        const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height);
        SCOPED_TRACE(what);
        const fs::path folder =
            place.path() / (std::to_string(size.width) + "x" + std::to_string(size.height));
        fs::create_directories(folder);
        const fs::path movie = folder / "movie.mp4";
        ASSERT_NO_THROW(halvesMovie(movie, size.width, size.height));
        const fs::path package =
            folder / ("Take." + std::string(RecordingProjectLayout::fileExtension));
        fs::create_directories((package / RecordingProjectLayout::screen(0)).parent_path());
        fs::copy_file(movie, package / RecordingProjectLayout::screen(0));
        RecordingProjectManifest manifest = testing::validManifest(300'000);
        manifest.width = size.width;
        manifest.height = size.height;
        ASSERT_TRUE(manifest.save(package));
        const fs::path manifestPath = package / RecordingProjectManifest::fileName;

        auto plain = PreviewMedia::load(movie);
        ASSERT_TRUE(plain.has_value()) << plain.error().message;
        expectHalves(pictureAtTwoTenths(*plain, {}), size.width, size.height, "movie preview");
        auto project = PreviewMedia::load(manifestPath);
        ASSERT_TRUE(project.has_value()) << project.error().message;
        expectHalves(pictureAtTwoTenths(*project, {}), size.width, size.height, "project preview");
        // Scaled: the canvas is composed apart and drawn into an output of other odd sides.
        PreviewPlayer::Options scaled;
        scaled.renderScale = 0.7;
        const auto small = pictureAtTwoTenths(*project, scaled);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(small.get()),
                  std::lround(size.width * scaled.renderScale));

        for (const fs::path& source : {movie, manifestPath}) {
            const fs::path to = folder / (source.stem().string() + "-export.mp4");
            auto request = EditedVideoRequest::decode(
                testing::exportRequest(source, to, R"([{"startMs":0,"endMs":300}])"));
            ASSERT_TRUE(request.has_value()) << request.error();
            auto exported = exportEditedVideo(*request, {}, to, nullptr, {});
            ASSERT_TRUE(exported.has_value()) << source << ": " << exported.error().message;
            auto probed = testing_support::probeMovie(to);
            ASSERT_TRUE(probed.has_value()) << source;
            EXPECT_GE(probed->centres.size(), 3u) << source;
        }

        auto poster = moviePoster(movie, 0, {});
        ASSERT_TRUE(poster.has_value()) << poster.error();
        EXPECT_EQ(poster->width, size.width);
        EXPECT_EQ(poster->rgba.size(), static_cast<std::size_t>(size.width) * size.height * 4);
    }
    if (testing::scalerWritesChecked()) {
        EXPECT_GT(testing::scalerCallsChecked(), checkedBefore);
    }
}

}  // namespace
}  // namespace pimo_capture_native
