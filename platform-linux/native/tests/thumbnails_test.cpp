/*
 * Drives the thumbnail writer from outside: each test builds its source file at run time, asks for
 * a PNG, then decodes that PNG and probes single pixels to learn its size, its orientation or the
 * movie frame it shows. Most requests pass through the C bridge by way of `thumbnail`, which turns
 * the success flag and error buffer into an optional text; the timeout test calls the C++ function
 * underneath to choose its own limit. Project posters come from a process-wide hook, so a test
 * that installs one has to clear it again before its captured locals go out of scope.
 */
#include "platform-linux/native/src/system/Thumbnails.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "core/tests/support/png_file.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/system/MediaHooks.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pimo_capture_core::test_support::decode_png;
using pimo_capture_core::test_support::DecodedPng;

using Rgb = std::array<std::uint8_t, 3>;
// Red and blue differ by 210 in two channels, far beyond the tolerance of 24 in `near`, so lossy
// coding can't make one pass for the other.
constexpr Rgb kRed{230, 20, 20};
constexpr Rgb kBlue{20, 20, 230};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `call` off the main thread, where blocking bridge calls belong.
template <typename Call>
auto offMain(Call call) {
    // `get` waits for the call to end, which keeps locals captured by reference alive, and
    // rethrows an exception from the other thread here.
    return std::async(std::launch::async, std::move(call)).get();
}

// The bridge's answer: none on success, else the error buffer's text.
std::optional<std::string> thumbnail(const fs::path& source, bool video,
                                     const fs::path& destination, std::int64_t maxPixels) {
    // Zero-filled, so the buffer is a valid empty string even when nothing has been written to it.
    char error[1024] = {};
    bool written = offMain([&] {
        return vq_write_thumbnail(source.c_str(), video, destination.c_str(), maxPixels, error,
                                  sizeof error);
    });
    if (written)
        return std::nullopt;
    return std::string(error);
}

// Reports a failed decode as a non-fatal failure and returns a default picture, because gtest's
// ASSERT macros can't be used in a function that returns a value.
DecodedPng decoded(const fs::path& path) {
    auto bytes = readFile(path);
    std::string error;
    auto png = decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &error);
    EXPECT_TRUE(png) << error;
    return png ? *png : DecodedPng{};
}

// Whether the pixel at (x, y) is within 24 of `rgb` in every channel.
::testing::AssertionResult near(const DecodedPng& png, std::uint32_t x, std::uint32_t y, Rgb rgb) {
    // Has to come before the indexing below: a thumbnail smaller than expected then gives a
    // readable failure instead of a read past the end of `rgba`.
    if (x >= png.width || y >= png.height)
        return ::testing::AssertionFailure() << "outside " << png.width << "x" << png.height;
    // Four bytes per pixel, rows without padding. In a picture 400 wide, (200, 150) starts at (150
    // * 400 + 200) * 4 = 240800. The cast widens the product beyond 32 bits.
    const auto* pixel = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
    // Compares red, green and blue but not alpha. The bytes are promoted to int before
    // subtracting, so 20 - 230 gives -210 rather than wrapping.
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(pixel[channel] - rgb[channel]) > 24)
            return ::testing::AssertionFailure()
                   << "pixel " << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
    return ::testing::AssertionSuccess();
}

// An image file painted by `colour`, saved by GdkPixbuf in `format` ("png", "jpeg").
std::string encodedImage(int width, int height, const char* format,
                         const std::function<Rgb(int, int)>& colour) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // GdkPixbuf may pad its rows, so the step from row to row is the stride and not width * 3;
    // within a row, pixels are three bytes apart because the pixbuf has no alpha.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(pixels + static_cast<std::size_t>(y) * stride + x * 3, colour(x, y).data(),
                        3);
    gchar* bytes = nullptr;
    gsize length = 0;
    // The option names belong to the format: PNG takes "compression" and JPEG takes "quality",
    // hence two calls. Each list of key and value pairs has to end with a null pointer.
    bool saved = std::strcmp(format, "png") == 0
                     ? gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &length, format, nullptr,
                                                 "compression", "1", nullptr)
                     : gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &length, format, nullptr,
                                                 "quality", "95", nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved);
    // Copied by length, since encoded images contain zero bytes; GLib's buffer is then released
    // with `g_free`, the match for its allocator.
    std::string encoded(bytes, length);
    g_free(bytes);
    return encoded;
}

// An EXIF block whose only tag is the orientation, put right after the JPEG's start marker.
std::string withOrientation(const std::string& jpeg, std::uint8_t orientation) {
    // The length 0x22 is 34: its own two bytes, six for the Exif signature, and 26 of TIFF data
    // (header 8, entry count 2, one entry 12, next-IFD offset 4). It leaves out the FF E1 marker
    // and must change if the block grows. "MM" selects big-endian order, so the SHORT value sits
    // in the first two bytes of its four-byte field.
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,
                                  'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // TIFF header
                                  0x00, 0x01,                                      // one entry
                                  0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation,
                                  0x00, 0x00,               // Orientation, SHORT
                                  0x00, 0x00, 0x00, 0x00};  // no next IFD
    // The explicit size keeps the zero bytes in the block, where a plain C string conversion would
    // stop at the first one.
    return jpeg.substr(0, 2) + std::string(reinterpret_cast<const char*>(exif), sizeof exif) +
           jpeg.substr(2);
}

// Gives each test a new temporary folder of its own, so names such as "out.png" can recur between
// tests without one seeing another's files.
class Thumbnails : public ::testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` replaces the six X characters in place, so it needs a writable string, and
        // `pattern` holds the real path only after the call.
        std::string pattern = fs::temp_directory_path() / "pimo-thumbnails-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The overload with an error code doesn't throw on a failed removal, so clean-up trouble
        // can't fail a test.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // `name` may include folders, which are created as needed. An existing file of that name is
    // overwritten.
    fs::path write(const std::string& name, const std::string& bytes) {
        auto path = folder_ / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the content is
        // flushed before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path movie(const std::string& name, const testing::MovieSpec& spec) {
        auto path = folder_ / name;
        testing::writeMovie(path, spec);
        return path;
    }

    fs::path folder_;
};

// The longer side is brought down to the limit and the other follows in proportion: 4000 × 3000 at
// 400 is a tenth, 400 × 300. For 100 × 400 at 50 the width comes to 12.5 and is rounded up to 13.
TEST_F(Thumbnails, ImagesShrinkToTheLongerSideInNewFolders) {
    struct Case {
        int width, height;
        std::int64_t maxPixels;
        std::uint32_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {4000, 3000, 400, 400, 300},
        {100, 400, 50, 13, 50},
        {300, 200, 400, 300, 200},  // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto source = write("image.png",
                            encodedImage(c.width, c.height, "png", [](int, int) { return kBlue; }));
        // The same destination serves all cases: the first has to create the three nested folders,
        // the later ones replace an existing thumbnail. The expected sizes differ, so a stale file
        // would be noticed.
        auto destination = folder_ / "cache/a/b/thumb.png";
        ASSERT_EQ(thumbnail(source, false, destination, c.maxPixels), std::nullopt);
        auto png = decoded(destination);
        EXPECT_EQ(png.width, c.expectedWidth);
        EXPECT_EQ(png.height, c.expectedHeight);
        EXPECT_TRUE(near(png, png.width / 2, png.height / 2, kBlue));
    }
}

TEST_F(Thumbnails, OrientationTagTurnsThePhotoUpright) {
    // Stored 40 × 20, left half red; orientation 6 shows it turned clockwise: 20 × 40, red on top.
    auto jpeg = encodedImage(40, 20, "jpeg", [](int x, int) { return x < 20 ? kRed : kBlue; });
    auto source = write("photo.jpg", withOrientation(jpeg, 6));
    auto destination = folder_ / "photo.png";
    ASSERT_EQ(thumbnail(source, false, destination, 400), std::nullopt);
    auto png = decoded(destination);
    EXPECT_EQ(png.width, 20u);
    EXPECT_EQ(png.height, 40u);
    // Rows 8 and 32 come from stored columns 8 and 32, each 12 pixels from the colour border at
    // 20, which keeps the probes away from JPEG blur along the edge.
    EXPECT_TRUE(near(png, 10, 8, kRed));
    EXPECT_TRUE(near(png, 10, 32, kBlue));
}

// Each frame is a flat grey chosen by its index, so one pixel tells which frame was taken. Six
// frames last 0.6 s, half is 0.3 s, frame 3. A hundred last 10 s, half would be 5 s, so the cap of
// 0.5 s applies, frame 5.
TEST_F(Thumbnails, MovieFrameIsHalfTheLengthAtMostHalfASecond) {
    struct Case {
        int frames;  // at 10 per second
        int shownFrame;
    };
    const Case cases[] = {{6, 3}, {100, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        testing::MovieSpec spec;
        spec.frames = c.frames;
        spec.colour = [](int index, int, int) {
            auto grey = testing::greyOfFrame(index);
            return Rgb{grey, grey, grey};
        };
        auto source = movie("movie.mp4", spec);
        auto destination = folder_ / "movie.png";
        ASSERT_EQ(thumbnail(source, true, destination, 32), std::nullopt);
        auto png = decoded(destination);
        // The limit applies to movies too: 64 × 48 frames with a limit of 32 are halved to 32 ×
        // 24.
        EXPECT_EQ(png.width, 32u);
        EXPECT_EQ(png.height, 24u);
        auto grey = testing::greyOfFrame(c.shownFrame);
        EXPECT_TRUE(near(png, 16, 12, Rgb{grey, grey, grey}));
    }
}

TEST_F(Thumbnails, RotatedMovieComesOutUpright) {
    // Stored 64 × 48 with red on top, with the matrix that FFmpeg's own player shows turned a
    // quarter clockwise: 48 × 64, red on the right.
    testing::MovieSpec spec;
    spec.rotationDegrees = 90;
    spec.colour = [](int, int, int y) { return y < 24 ? kRed : kBlue; };
    auto source = movie("portrait.mp4", spec);
    auto destination = folder_ / "portrait.png";
    ASSERT_EQ(thumbnail(source, true, destination, 400), std::nullopt);
    auto png = decoded(destination);
    EXPECT_EQ(png.width, 48u);
    EXPECT_EQ(png.height, 64u);
    // After the clockwise turn, column x shows stored row 47 - x: column 40 is row 7, in the red
    // half, and column 8 is row 39, in the blue one.
    EXPECT_TRUE(near(png, 40, 32, kRed));
    EXPECT_TRUE(near(png, 8, 32, kBlue));
}

// A second of 8 kHz silence: a file FFmpeg reads that holds no video.
std::string silentWav() {
    std::string wav = "RIFF";
    // Appends the low `bytes` bytes of `value`, lowest first, as RIFF requires: 8000 is 0x1F40, so
    // four bytes give 40 1F 00 00.
    auto word = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The RIFF size counts what follows this field: 4 for "WAVE", 24 for the format chunk with its
    // header, 8 for the data header, then the 16000 bytes of samples.
    word(36 + 16000, 4);
    wav += "WAVEfmt ";
    // Format chunk of 16 bytes: PCM, one channel, 8000 samples per second, 16000 bytes per second,
    // 2 bytes per sample frame, 16 bits per sample. These depend on each other, so changing the
    // rate or the sample width means changing the byte counts as well.
    word(16, 4);
    word(1, 2);
    word(1, 2);
    word(8000, 4);
    word(16000, 4);
    word(2, 2);
    word(16, 2);
    wav += "data";
    word(16000, 4);
    wav.append(16000, '\0');
    return wav;
}

TEST_F(Thumbnails, FailuresCarryTheirTexts) {
    // An ordinary file under this name makes "blocker/out.png" impossible to create, even for a
    // user with full permissions.
    write("blocker", "a file where a folder should be");
    struct Case {
        fs::path source;
        bool video;
        fs::path destination;
        std::string text;  // the whole text, or a part of the system's
    };
    // The `write` calls run while this array is built, so every source exists before the first
    // case is tried. The project case expects no poster hook to be installed, which holds only as
    // long as other tests clear theirs.
    const Case cases[] = {
        {folder_ / "missing.png", false, folder_ / "out.png", "The file is not an image"},
        {write("notes.png", "not an image at all"), false, folder_ / "out.png",
         "The file is not an image"},
        {write("sound.wav", silentWav()), true, folder_ / "out.png", "The file has no video"},
        {folder_ / "missing.mp4", true, folder_ / "out.png", "No such file or directory"},
        {write("Take.movo/manifest.json", "{}"), true, folder_ / "out.png",
         hooks::kProjectPosterUnavailable},
        {write("tiny.png", encodedImage(4, 4, "png", [](int, int) { return kRed; })), false,
         folder_ / "blocker/out.png", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.string());
        auto text = thumbnail(c.source, c.video, c.destination, 64);
        // Fatal on purpose: the next line dereferences `text`, which is empty if the call
        // succeeded.
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(c.text), std::string::npos) << *text;
        // A failed request must leave nothing at the destination, not even a partial file.
        EXPECT_FALSE(fs::exists(folder_ / "out.png"));
    }
}

TEST_F(Thumbnails, ProjectPosterComesFromItsHook) {
    // The upper-case extension checks that a project folder is recognised whatever its case; the
    // other project tests use lower case.
    auto manifest = write("Take.MOVO/manifest.json", "{}");
    fs::path asked;
    std::int64_t askedPixels = 0;
    hooks::setProjectPoster([&](const fs::path& path, std::int64_t maxPixels,
                                std::stop_token) -> std::expected<Picture, std::string> {
        asked = path;
        askedPixels = maxPixels;
        // Two pixels in one row, four RGBA bytes each: red on the left, blue on the right, which
        // also shows that channel order and column order survive.
        return Picture{2, 1, {230, 20, 20, 255, 20, 20, 230, 255}};
    });
    auto written = thumbnail(manifest, true, folder_ / "take.png", 96);
    // Cleared before the first ASSERT, which may leave the test early while the hook still refers
    // to `asked` and `askedPixels`.
    hooks::setProjectPoster({});
    ASSERT_EQ(written, std::nullopt);
    EXPECT_EQ(asked, manifest);
    EXPECT_EQ(askedPixels, 96);
    auto png = decoded(folder_ / "take.png");
    EXPECT_TRUE(near(png, 0, 0, kRed));
    EXPECT_TRUE(near(png, 1, 0, kBlue));
}

TEST_F(Thumbnails, AnOlderPreviewStaysWhenTheNewOneComesTooLate) {
    auto destination = write("previews/take.png", "older preview");
    auto manifest = write("Take.movo/manifest.json", "{}");
    // Keeps the hook blocked until the test counts down, so the timeout is certain to come first
    // instead of depending on machine speed.
    std::latch answered(1);
    // Ignores the stop and answers only after the caller has been told it timed out.
    hooks::setProjectPoster(
        [&](const fs::path&, std::int64_t, std::stop_token) -> std::expected<Picture, std::string> {
            answered.wait();
            return Picture{1, 1, {1, 2, 3, 255}};
        });
    // Skips the bridge, whose function takes no time limit, to use 100 ms here.
    auto written =
        offMain([&] { return thumbnails::writeThumbnail(manifest, true, destination, 64, 100ms); });
    // Has to precede the assertion: leaving early would destroy the latch while the hook still
    // waits on it.
    answered.count_down();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Reading the file timed out");
    // The late task writes its temporary file, then finds nobody waiting and removes it.
    auto entries = [&] {
        return std::distance(fs::directory_iterator(destination.parent_path()), {});
    };
    // The folder already holds exactly one entry before the late task creates its temporary file,
    // so polling at once could stop too soon. After this pause the loop allows up to 500 * 10 ms,
    // or 5 s, for the extra file to go.
    std::this_thread::sleep_for(300ms);
    for (int tries = 0; tries < 500 && entries() != 1; ++tries)
        std::this_thread::sleep_for(10ms);
    hooks::setProjectPoster({});
    EXPECT_EQ(readFile(destination), "older preview");
    EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace pimo_capture_native
