// Layer assets: the limits and order of the cursor checks, a PNG that claims a huge picture, the
// click circle, the keystroke badges and their cache, and the live layer settings.
#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

void writePng(const fs::path& path, int width, int height) {
    fs::create_directories(path.parent_path());
    // Cairo clears a new image, so the picture is fully transparent. The tests need only its size
    // and a file that decodes.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Writes the length of the data alone, then type and data, then a CRC over type and data without
// the length. An empty chunk such as IEND thus takes 12 bytes.
void appendChunk(std::string& png, std::string_view type, std::string_view data) {
    const auto put32 = [&png](std::uint32_t v) {
        // The highest byte goes first, as PNG requires: 30,000 is 0x7530 and becomes 00 00 75 30.
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    png += body;
    put32(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A well-formed PNG whose header claims `side` × `side` pixels but holds one row of data.
std::string claimingPng(std::uint32_t side) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (std::uint32_t v : {side, side})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((v >> shift) & 0xFF));
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end at the first.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);
    // One filter byte and four bytes for each pixel: 120,001 bytes at a side of 30,000. All the
    // rows together would be about 3.6 GB once unpacked.
    std::string row(1 + 4 * side, '\0');
    std::string packed(compressBound(static_cast<uLong>(row.size())), '\0');
    // Passed in as the room available and set by compress to the bytes actually written, which is
    // where the data is cut below.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
    appendChunk(png, "IDAT", std::string_view(packed).substr(0, packedSize));
    appendChunk(png, "IEND", "");
    return png;
}

class RecordingLayerAssetsTest : public ::testing::Test {
  protected:
    // Badges are measured with DejaVu Sans whatever else the machine has: "Sans" is pinned to
    // it before fontconfig first starts in this process.
    static void SetUpTestSuite() {
        // Shared by the whole suite, because the configuration named in the environment and the
        // font cache beside it have to stay in place while any test draws text.
        fonts_ = new testing::TempDir();
        const fs::path config = fonts_->path() / "fonts.conf";
        testing::write_file(config, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>)" + (fonts_->path() / "cache").string() +
                                        R"(</cachedir>
  <alias binding="strong"><family>Sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)");
        ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete fonts_;
        fonts_ = nullptr;
    }
    static testing::TempDir* fonts_;

    // The image is 32 pixels wide while the asset below declares a width of 16. The two are
    // separate numbers, each with a limit of its own.
    void SetUp() override { writePng(root_ / "inputs/cursors/arrow.png", 32, 32); }

    RecordedCursorAsset cursor(std::string path = "inputs/cursors/arrow.png") {
        return {std::move(path), 16, 16, 1, 1};
    }

    // Loads a valid manifest with this one cursor added and returns the error message; an empty
    // string means that the load succeeded.
    std::string loadError(const RecordedCursorAsset& asset) {
        RecordingProjectManifest manifest = testing::validManifest();
        manifest.cursors["c"] = asset;
        auto assets = RecordingLayerAssets::load(manifest, root_);
        return assets ? "" : assets.error().message;
    }

    testing::TempDir place_;
    // Built from the member above it, so the two must stay in this order.
    fs::path root_ = place_.path() / "Take.movo";
};

testing::TempDir* RecordingLayerAssetsTest::fonts_ = nullptr;

TEST_F(RecordingLayerAssetsTest, LoadsUpTo128Cursors) {
    RecordingProjectManifest manifest = testing::validManifest();
    // All 128 entries name the same file: the limit counts entries in the manifest, not images on
    // disk.
    for (int i = 0; i < 128; ++i)
        manifest.cursors["c" + std::to_string(i)] = cursor();
    auto assets = RecordingLayerAssets::load(manifest, root_);
    ASSERT_TRUE(assets) << assets.error().message;
    ASSERT_EQ((*assets)->cursors().size(), 128u);
    const auto& loaded = (*assets)->cursors().at("c7");
    EXPECT_EQ(loaded.asset, cursor());
    // The decoded image keeps its 32 pixels and is not scaled to the declared 16.
    EXPECT_EQ(cairo_image_surface_get_width(loaded.image.get()), 32);

    // One entry too many refuses the whole load; the surplus is not just dropped.
    manifest.cursors["c128"] = cursor();
    EXPECT_EQ(RecordingLayerAssets::load(manifest, root_).error().message,
              "Too many cursor assets");
}

TEST_F(RecordingLayerAssetsTest, RefusesCursorsThatBreakTheLimits) {
    const std::string kInvalid = "Invalid recorded cursor image";
    // 2 MiB is 2,097,152 bytes, so this file is one byte over.
    testing::write_file(root_ / "inputs/cursors/big.png", std::string(2'097'153, '\0'));
    testing::write_file(root_ / "inputs/cursors/text.png", "not a picture");
    // This picture and the next lie on either side of the width limit: 1025 pixels are refused,
    // 1024 accepted.
    writePng(root_ / "inputs/cursors/wide.png", 1025, 1);
    writePng(root_ / "inputs/cursors/widest.png", 1024, 1);
    // One row of zeros packs into very little, so the file is far below the byte limit and that
    // limit cannot be what refuses it.
    testing::write_file(root_ / "inputs/cursors/claims.png", claimingPng(30'000));
    struct Case {
        const char* name;
        RecordedCursorAsset asset;
        std::string error;
    };
    // Starts from the valid cursor and changes one thing, so a refused row points to the single
    // rule it breaks.
    const auto with = [this](auto change) {
        RecordedCursorAsset asset = cursor();
        change(asset);
        return asset;
    };
    const Case cases[] = {
        {"valid", cursor(), ""},
        {"width 512", with([](auto& a) { a.width = 512; }), ""},
        {"width 0", with([](auto& a) { a.width = 0; }), kInvalid},
        {"width 513", with([](auto& a) { a.width = 513; }), kInvalid},
        {"hot spot outside", with([](auto& a) { a.hotspotY = 16.5; }), kInvalid},
        {"negative hot spot", with([](auto& a) { a.hotspotX = -1; }), kInvalid},
        {"2,097,153 bytes", cursor("inputs/cursors/big.png"), kInvalid},
        {"undecodable", cursor("inputs/cursors/text.png"), kInvalid},
        {"1025 pixels wide", cursor("inputs/cursors/wide.png"), kInvalid},
        {"1024 pixels wide", cursor("inputs/cursors/widest.png"), ""},
        {"claims 30,000 square", cursor("inputs/cursors/claims.png"), kInvalid},
        {"outside", cursor("../x.png"), "Invalid recording asset path"},
        // The path is resolved before the numbers are checked.
        {"outside and bad numbers", {"../x.png", 0, 0, 0, 0}, "Invalid recording asset path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadError(c.asset), c.error) << c.name;
    // Searches for a part of the message only, as the wording around it is not fixed by this test.
    EXPECT_NE(loadError(cursor("inputs/cursors/none.png")).find("No such file"), std::string::npos);
}

TEST_F(RecordingLayerAssetsTest, DrawsTheClickCircle) {
    auto assets = RecordingLayerAssets::load(testing::validManifest(), root_);
    ASSERT_TRUE(assets);
    cairo_surface_t* click = (*assets)->click().get();
    ASSERT_EQ(cairo_image_surface_get_width(click), 128);
    ASSERT_EQ(cairo_image_surface_get_height(click), 128);
    // 128 pixels of 4 bytes with no padding between rows; the helper below uses this 512 as a
    // constant.
    EXPECT_EQ(cairo_image_surface_get_stride(click), 512);
    const auto pixel = [click](int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(click);
        // ARGB32 pixels are whole 32-bit words in the machine's byte order. Reading them as words
        // puts alpha in the top byte, then red, green and blue, whatever that order is.
        return *reinterpret_cast<const std::uint32_t*>(data + y * 512 + x * 4);
    };
    // On the ring: premultiplied 0.9 alpha of (0.15, 0.55, 1.0); inside and outside: nothing.
    const std::uint32_t ring = pixel(64, 5);
    // Colours are multiplied by alpha: 0.9 × 255 is about 230 for alpha and blue, 0.55 × 230 about
    // 126 for green and 0.15 × 230 about 34 for red. The tolerance covers rounding.
    EXPECT_NEAR(ring >> 24, 230, 2);
    EXPECT_NEAR(ring & 0xFF, 230, 2);
    EXPECT_NEAR((ring >> 8) & 0xFF, 126, 2);
    EXPECT_NEAR((ring >> 16) & 0xFF, 34, 2);
    EXPECT_EQ(pixel(64, 64), 0u);
    EXPECT_EQ(pixel(1, 1), 0u);
}

// The brightest green component in rows [top, bottom) of an ARGB32 image.
int brightestInRows(const LayerImage& image, int top, int bottom) {
    cairo_surface_t* surface = image.get();
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Green alone is enough because the badge has just grey and white. An empty range of rows
    // gives 0.
    int brightest = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            // Steps by the stride and not by the width, since cairo may pad its rows.
            const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            brightest = std::max(brightest, static_cast<int>((pixel >> 8) & 0xFF));
        }
    }
    return brightest;
}

TEST_F(RecordingLayerAssetsTest, DrawsTheBadgeTextAboveTheDescentAndPadding) {
    auto loaded = RecordingLayerAssets::load(testing::validManifest(), root_);
    ASSERT_TRUE(loaded);
    const LayerImage badge = (*loaded)->glyph(std::vector<std::string>{"A"}, 12);
    ASSERT_TRUE(badge);
    ASSERT_EQ(cairo_image_surface_get_height(badge.get()), 29);
    // Grey 0.08 at 0.86 alpha, premultiplied, beside the text.
    const auto* data = cairo_image_surface_get_data(badge.get());
    const auto stride = cairo_image_surface_get_stride(badge.get());
    // Row 14 is half way down and column 3 is inside the 6 px of padding, so no part of the letter
    // can reach this pixel. The values are 0.86 × 255 = 219 for alpha and 0.08 × 219 = 18 for the
    // grey.
    const auto background = *reinterpret_cast<const std::uint32_t*>(data + 14 * stride + 3 * 4);
    EXPECT_NEAR(background >> 24, 219, 1);
    EXPECT_NEAR(background & 0xFF, 18, 1);
    // The baseline lies 6 + 2.8 px above the bottom: the white "A" stands on it, cap height
    // 8.7 px; nothing is drawn in the padding above or in the descent below.
    EXPECT_GT(brightestInRows(badge, 12, 20), 200);
    // With 29 rows the baseline is near row 20 and the top of the letter near 11.5, so rows 0 to 9
    // and 21 to 28 hold background only. That is about 18, well under the limit of 40, while the
    // white letter exceeds 200.
    EXPECT_LT(brightestInRows(badge, 0, 10), 40);
    EXPECT_LT(brightestInRows(badge, 21, 29), 40);
}

int width(const LayerImage& image) {
    // A missing badge gives -1, which cannot match the width of a real image.
    return image ? cairo_image_surface_get_width(image.get()) : -1;
}

TEST_F(RecordingLayerAssetsTest, BadgesCutLabelsAndKeepTheNewest32) {
    auto loaded = RecordingLayerAssets::load(testing::validManifest(), root_);
    ASSERT_TRUE(loaded);
    RecordingLayerAssets& assets = **loaded;
    using Labels = std::vector<std::string>;

    const LayerImage empty = assets.glyph(Labels{}, 12);
    // No labels still give a badge: twice the padding of 6 px and no text between, at the same
    // height as one with text.
    EXPECT_EQ(width(empty), 12);
    EXPECT_EQ(cairo_image_surface_get_height(empty.get()), 29);
    // DejaVu Sans advances "A" by 1401/2048 em: 8.2 px at 12 px, plus twice the padding of 6.
    EXPECT_EQ(width(assets.glyph(Labels{"A"}, 12)), 21);
    // Padding is half the size from 12 px on: 32 + 2 * 16 high.
    EXPECT_EQ(cairo_image_surface_get_height(assets.glyph(Labels{"A"}, 32).get()), 77);

    const Labels eight(8, "Ctrl");
    Labels nine = eight;
    nine.push_back("Shift");
    // The ninth label is dropped, as it adds no width. The next check shows that the eighth is
    // still drawn, so the limit is exactly eight.
    EXPECT_EQ(width(assets.glyph(nine, 24)), width(assets.glyph(eight, 24)));
    EXPECT_GT(width(assets.glyph(eight, 24)), width(assets.glyph(Labels(7, "Ctrl"), 24)));
    // Cut by characters: an accented e made of two code points counts once.
    std::string accented;
    for (int i = 0; i < 70; ++i)
        accented += "e\xcc\x81";
    // Each accented character takes 3 bytes, one for the e and two for the mark. The 70 of them
    // are cut to 64, which is 192 bytes; the width must equal that of 64 and exceed that of 63.
    // Counting code points would have stopped after 32.
    const LayerImage cut = assets.glyph(Labels{accented}, 14);
    EXPECT_EQ(width(cut), width(assets.glyph(Labels{accented.substr(0, 64 * 3)}, 14)));
    EXPECT_GT(width(cut), width(assets.glyph(Labels{accented.substr(0, 63 * 3)}, 14)));
    // A size of 0 gives no image at all.
    EXPECT_EQ(assets.glyph(Labels{"A"}, 0), nullptr);

    // A hit keeps its place: the first badge stays the oldest and the 33rd evicts it.
    auto fresh = RecordingLayerAssets::load(testing::validManifest(), root_);
    ASSERT_TRUE(fresh);
    RecordingLayerAssets& cache = **fresh;
    const LayerImage first = cache.glyph(Labels{"K0"}, 20);
    const LayerImage second = cache.glyph(Labels{"K1"}, 20);
    // Fills the cache to its 32 entries, K0 to K31, with K0 the oldest.
    for (int i = 2; i < 32; ++i)
        cache.glyph(Labels{"K" + std::to_string(i)}, 20);
    // Equality here means the same image and not the same look: further down, K0 drawn again with
    // the same label and size has to differ.
    EXPECT_EQ(cache.glyph(Labels{"K0"}, 20), first);
    // The size is part of the key, so 20.5 makes a 33rd entry. It pushes out K0 although K0 was
    // asked for just before.
    EXPECT_NE(cache.glyph(Labels{"K0"}, 20.5), first);
    // K0 has to be drawn anew, and storing it pushes out K1, by now the oldest. The last check
    // therefore finds K1 gone as well.
    EXPECT_NE(cache.glyph(Labels{"K0"}, 20), first);
    EXPECT_NE(cache.glyph(Labels{"K1"}, 20), second);
}

TEST(RecordingLayerPresentation, SnapshotAfterUpdateAnswersTheNewSettings) {
    RecordingLayerPresentation presentation(RecordingLayerSettings{});
    EXPECT_EQ(presentation.snapshot(), RecordingLayerSettings{});
    RecordingLayerSettings changed;
    changed.spotlight = true;
    // The camera settings are optional and absent at first; emplace creates them so that one field
    // can be set.
    changed.camera.emplace().mirror = true;
    presentation.update(changed);
    // Compares the settings as a whole, so the nested camera part has to come through the update
    // too.
    EXPECT_EQ(presentation.snapshot(), changed);
}

}  // namespace
}  // namespace pimo_capture_native
