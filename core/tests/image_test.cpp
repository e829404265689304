/*
 * Checks RGBA images from creation through cropping and shrinking to PNG, and the FrameMemory that
 * keeps large pixel buffers for reuse. make() gives noise for tests where each byte's position
 * matters, uniform() one colour where only the size or the exact value does. Shrinking is compared
 * byte for byte with a slow reference written out below. The last test joins the two halves: an
 * image that is dropped leaves its buffer to the next one of the same size.
 */
#include "core/src/image.hpp"

#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/image/frame_memory.hpp"
#include "core/tests/support/png_file.hpp"

namespace pimo_capture_core::image {
namespace {

// The standard fixes the output of mt19937, so a seed gives the same noise on every platform and a
// failure can be repeated. Both sides must be above 0, as create() refuses an empty image and its
// result is dereferenced.
RgbaImage make(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (auto& byte : pixels)
        byte = std::uint8_t(random());
    return *RgbaImage::create(width, height, std::move(pixels));
}

RgbaImage uniform(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> colour) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = colour[i % 4];
    return *RgbaImage::create(width, height, std::move(pixels));
}

TEST(RgbaImage, CreateAcceptsOnlyABufferOfExactlyWidthTimesHeightPixels) {
    struct Case {
        std::uint32_t width, height;
        std::size_t bytes;
        const char* refusal;  // null when accepted
    };
    // A side of 0 is refused even when the byte count of 0 fits it. The last row is the reason for
    // checking pixels before bytes: 2^31 times 2^31 pixels of 4 bytes are 2^64, which wraps to 0
    // in 64 bits and would match the empty buffer.
    const Case cases[] = {
        {2, 2, 16, nullptr},
        {1, 1, 4, nullptr},
        {2, 2, 15, "2x2 does not match 15 bytes"},
        {2, 2, 17, "2x2 does not match 17 bytes"},
        {0, 2, 0, "0x2 does not match 0 bytes"},
        {0, 2, 8, "0x2 does not match 8 bytes"},
        {3, 0, 0, "3x0 does not match 0 bytes"},
        // 2^62 pixels: refused before the byte count, which would overflow 64 bits.
        {0x8000'0000u, 0x8000'0000u, 0, "2147483648x2147483648 does not match 0 bytes"},
    };
    for (const auto& c : cases) {
        const auto image =
            RgbaImage::create(c.width, c.height, std::vector<std::uint8_t>(c.bytes, 9));
        if (c.refusal == nullptr) {
            ASSERT_TRUE(image) << c.width << "x" << c.height;
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
            EXPECT_EQ(image->pixels().size(), c.bytes);
        } else {
            ASSERT_FALSE(image) << c.refusal;
            EXPECT_EQ(image.error(), Error::invalid_image(c.refusal));
        }
    }
}

TEST(RgbaImage, CreateWrittenHoldsWhatTheWriterSetOrFailsWithItsError) {
    std::size_t offered = 0;
    auto written = RgbaImage::create_written(3, 2, [&](std::span<std::uint8_t> bytes) {
        offered = bytes.size();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i);
        return Result<void>{};
    });
    ASSERT_TRUE(written);
    // The writer is offered the whole buffer at once: 3 x 2 pixels of 4 bytes.
    EXPECT_EQ(offered, 24u);
    std::vector<std::uint8_t> expected(24);
    std::iota(expected.begin(), expected.end(), std::uint8_t{0});
    EXPECT_EQ(*written, *RgbaImage::create(3, 2, expected));
    // A copy owns bytes of its own; a moved-from image shows none.
    RgbaImage copy = *written;
    RgbaImage moved = std::move(*written);
    EXPECT_EQ(copy, moved);
    EXPECT_NE(copy.pixels().data(), moved.pixels().data());
    // Reading the moved-from image is deliberate: it must show an empty span and not a pointer
    // into the buffer that moved now owns.
    EXPECT_TRUE(written->pixels().empty());

    auto refused = RgbaImage::create_written(2, 2, [](std::span<std::uint8_t>) -> Result<void> {
        return std::unexpected(Error::platform("frame conversion failed"));
    });
    EXPECT_EQ(refused.error(), Error::platform("frame conversion failed"));
    // The size is checked before the writer runs, so a writer never has to deal with an empty
    // buffer.
    bool called = false;
    auto empty = RgbaImage::create_written(0, 5, [&](std::span<std::uint8_t>) {
        called = true;
        return Result<void>{};
    });
    EXPECT_EQ(empty.error(), Error::invalid_image("0x5 does not match 0 bytes"));
    EXPECT_FALSE(called);
}

TEST(RgbaImage, CropCopiesTheRectangleOrRefusesOneOutsideTheFrame) {
    const RgbaImage image = make(5, 4);
    struct Case {
        std::uint32_t x, y, width, height;
        bool inside;
    };
    // The bounds must be checked without 32-bit wrap-around: 0xFFFFFFFF + 2 becomes 1, which would
    // seem to lie inside a frame 5 pixels wide.
    const Case cases[] = {
        {0, 0, 5, 4, true},
        {1, 2, 4, 2, true},  // touches the right and bottom edges
        {4, 3, 1, 1, true},
        {1, 2, 5, 2, false},  // one pixel wider than the frame
        {1, 2, 4, 3, false},  // one pixel taller
        {0, 0, 0, 4, false},
        {0, 0, 5, 0, false},
        {5, 0, 1, 1, false},
        {0xFFFF'FFFFu, 0, 2, 1, false},  // x + width overflows 32 bits
        {0, 0xFFFF'FFFFu, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        const auto crop = image.crop(c.x, c.y, c.width, c.height);
        if (!c.inside) {
            ASSERT_FALSE(crop);
            EXPECT_EQ(crop.error(), Error::invalid_image("Crop is outside the captured frame"));
            continue;
        }
        ASSERT_TRUE(crop);
        ASSERT_EQ(crop->width(), c.width);
        ASSERT_EQ(crop->height(), c.height);
        // Here x counts bytes, not pixels, and the two images have different row lengths. For the
        // crop at 1,2 of 4x2, the second row starts at byte 1 * 4 * 4 = 16 of the crop and at (3 *
        // 5 + 1) * 4 = 64 of the frame.
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width * 4; ++x)
                ASSERT_EQ(crop->pixels()[(y * c.width) * 4 + x],
                          image.pixels()[((c.y + y) * 5 + c.x) * 4 + x]);
    }
    EXPECT_EQ(*image.crop(0, 0, 5, 4), image);
}

TEST(RgbaImage, ShrinkToKeepsTheAspectAndNeverDropsASideBelowOne) {
    struct Case {
        std::uint32_t width, height, limit, out_width, out_height;
    };
    // The longer side becomes the limit and the other follows: 1001x999 at 500 gives 999 * 500 /
    // 1001, about 499. 1000x10 at 1 would leave 0.01 pixels, so the side is raised to 1, and a
    // limit of 0 acts like 1. An image that already fits keeps its size.
    const Case cases[] = {
        {3000, 1500, 1000, 1000, 500},
        {800, 600, 1000, 800, 600},
        {800, 600, 800, 800, 600},
        {1000, 10, 1, 1, 1},
        {7, 3, 0, 1, 1},
        {10, 1000, 100, 1, 100},
        {1001, 999, 500, 500, 499},
    };
    for (const auto& c : cases) {
        const RgbaImage image = uniform(c.width, c.height, {1, 2, 3, 4});
        const RgbaImage shrunk = image.shrink_to(c.limit);
        EXPECT_EQ(shrunk.width(), c.out_width) << c.width << "x" << c.height << " to " << c.limit;
        EXPECT_EQ(shrunk.height(), c.out_height) << c.width << "x" << c.height << " to " << c.limit;
    }
    const RgbaImage small = make(800, 600);
    // An image within the limit must come back with the same bytes, not resampled; noise would
    // show the difference.
    EXPECT_EQ(small.shrink_to(1000), small);
}

// Holds only if the weights of each output pixel add up to exactly one; a slight shortfall could
// turn 255 into 254. Alpha is filtered like the other channels, so the half-transparent colour has
// to survive too.
TEST(RgbaImage, ShrinkingOneColourKeepsItExactly) {
    const std::array<std::uint8_t, 4> colours[] = {
        {12, 200, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {77, 1, 254, 128}};
    const std::array<std::uint32_t, 3> shapes[] = {{37, 23, 5}, {640, 480, 97}, {1000, 3, 999}};
    for (const auto& colour : colours)
        for (const auto& [width, height, limit] : shapes) {
            const RgbaImage shrunk = uniform(width, height, colour).shrink_to(limit);
            EXPECT_EQ(shrunk, uniform(shrunk.width(), shrunk.height(), colour))
                << width << "x" << height << " to " << limit;
        }
}

// The resampling written out directly from its definition, one output sample at a time.
std::vector<std::uint32_t> reference_weights(double s, std::size_t n, std::size_t i,
                                             std::size_t& first) {
    // Here s is the number of source pixels per output pixel and c the centre of output pixel i in
    // the source. The tent reaches s to either side and is clipped at the edges. For 4 pixels
    // shrunk to 2, s is 2 and pixel 0 has c = 1: sources 0 to 2 get raw weights 0.75, 0.75 and
    // 0.25.
    const double c = s * (i + 0.5);
    first = static_cast<std::size_t>(std::max(std::floor(c - s), 0.0));
    const auto end = static_cast<std::size_t>(std::min(std::ceil(c + s), double(n)));
    std::vector<double> raw;
    for (std::size_t k = first; k < end; ++k)
        raw.push_back(std::max(0.0, 1 - std::abs((k + 0.5) - c) / s));
    const double sum = std::accumulate(raw.begin(), raw.end(), 0.0);
    std::vector<std::uint32_t> fixed;
    for (double w : raw)
        fixed.push_back(static_cast<std::uint32_t>(w / sum * 65536));
    // Rounding down leaves the fixed weights short of 65536, and the largest takes the rest; among
    // equals >= picks the last. In the example 28086, 28086 and 9362 make 65534, so the second
    // becomes 28088. Another choice among equals would shift single bytes and break the exact
    // comparison.
    std::size_t largest = 0;
    for (std::size_t k = 0; k < fixed.size(); ++k)
        if (fixed[k] >= fixed[largest])
            largest = k;
    fixed[largest] += 65536 - std::accumulate(fixed.begin(), fixed.end(), 0u);
    return fixed;
}

// Filters along the row first and then down the column, as the rounding between the two steps
// makes their order part of the result.
std::vector<std::uint8_t> reference_shrink(const RgbaImage& image, std::size_t m_width,
                                           std::size_t m_height) {
    const std::size_t n_width = image.width(), n_height = image.height();
    const auto px = image.pixels();
    std::vector<std::uint8_t> out(m_width * m_height * 4);
    for (std::size_t oy = 0; oy < m_height; ++oy) {
        std::size_t first_y = 0;
        const auto wy = reference_weights(double(n_height) / m_height, n_height, oy, first_y);
        for (std::size_t ox = 0; ox < m_width; ++ox) {
            std::size_t first_x = 0;
            const auto wx = reference_weights(double(n_width) / m_width, n_width, ox, first_x);
            for (int ch = 0; ch < 4; ++ch) {
                std::uint64_t total = 0;
                for (std::size_t ky = 0; ky < wy.size(); ++ky) {
                    std::uint32_t row_sum = 0;
                    for (std::size_t kx = 0; kx < wx.size(); ++kx)
                        row_sum += wx[kx] * px[((first_y + ky) * n_width + first_x + kx) * 4 + ch];
                    // Rounds the row's sum to 8 fractional bits before the column weight is
                    // applied. A plain 200 gives 200 * 65536 = 13,107,200 here, which becomes
                    // 51,200.
                    total += std::uint64_t{wy[ky]} * ((row_sum + 128) >> 8);
                }
                // Column weights add 16 fractional bits to those 8, so 24 are shifted out, after
                // adding half a unit to round. The 51,200 becomes 3,355,443,200 and comes out as
                // 200 again.
                out[(oy * m_width + ox) * 4 + ch] =
                    std::uint8_t(std::min<std::uint64_t>(255, (total + (1u << 23)) >> 24));
            }
        }
    }
    return out;
}

TEST(RgbaImage, ShrinkToMatchesTheTentFilterDefinitionOnRandomImages) {
    std::mt19937 random(42);
    for (int round = 0; round < 12; ++round) {
        const std::uint32_t width = 1 + random() % 300, height = 1 + random() % 300;
        // Lies below the longer side, so the image is resampled and not just returned. It can be
        // 0, which is why the check below expects at least 1.
        const std::uint32_t limit = random() % std::max(width, height);
        const RgbaImage image = make(width, height, round);
        const RgbaImage shrunk = image.shrink_to(limit);
        ASSERT_EQ(std::max(shrunk.width(), shrunk.height()), std::max(limit, 1u));
        // Every byte has to agree; a tolerance would hide a different rounding or a weight given
        // to the wrong pixel.
        EXPECT_TRUE(std::ranges::equal(shrunk.pixels(),
                                       reference_shrink(image, shrunk.width(), shrunk.height())))
            << width << "x" << height << " to " << limit;
    }
}

TEST(RgbaImage, EncodePngOfOnePixelIsAValidRgbaPngWithAnSrgbChunk) {
    const RgbaImage pixel = *RgbaImage::create(1, 1, {10, 20, 30, 40});
    const auto png = pixel.encode_png();
    ASSERT_TRUE(png);
    const auto chunks = test_support::png_chunks(*png);
    ASSERT_TRUE(chunks);
    // Guards the indexing below. The order matters as well: PNG requires sRGB to come before the
    // image data.
    ASSERT_EQ(chunks->size(), 4u);
    EXPECT_EQ((*chunks)[0].type, "IHDR");
    EXPECT_EQ((*chunks)[0].data[8], 8);  // bit depth
    EXPECT_EQ((*chunks)[0].data[9], 6);  // truecolour with alpha
    EXPECT_EQ((*chunks)[1].type, "sRGB");
    EXPECT_EQ((*chunks)[1].data, std::vector<std::uint8_t>{0});
    std::string error;
    // Decoding shows that the stored pixel is intact, with colours not multiplied by its alpha of
    // 40.
    const auto decoded = test_support::decode_png(*png, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{10, 20, 30, 40}));
}

TEST(FrameMemory, AFrameGivenBackIsHandedOutAgainForItsSizeWithinTheLimit) {
    constexpr std::size_t kFrame = FrameMemory::kSmallest;
    // Room for two frames, and a rest time of an hour so that none is freed for its age while the
    // test counts them.
    FrameMemory memory(2 * kFrame, std::chrono::hours(1));
    auto* first = memory.take(kFrame);
    auto* second = memory.take(kFrame);
    auto* third = memory.take(kFrame);
    auto* other = memory.take(kFrame + 4);
    auto* small = memory.take(kFrame - 4);
    memory.give_back(first);
    memory.give_back(second);
    memory.give_back(third);  // past the limit: freed
    memory.give_back(small);  // never kept
    EXPECT_EQ(memory.kept_bytes(), 2 * kFrame);
    auto* again = memory.take(kFrame);
    // Which of the two kept frames comes back is left open; it only has to be one of them and not
    // new memory.
    EXPECT_TRUE(again == first || again == second);
    EXPECT_EQ(memory.kept_bytes(), kFrame);
    // Another size is not served from the kept frames.
    memory.give_back(other);
    // One frame is kept already, so this one would bring the total to 2 * kFrame + 4 bytes, four
    // past the limit. It is freed and the count stays.
    EXPECT_EQ(memory.kept_bytes(), kFrame);
    memory.give_back(again);
    // Reaching the limit exactly is allowed.
    EXPECT_EQ(memory.kept_bytes(), 2 * kFrame);
}

TEST(FrameMemory, KeptFramesAreFreedOnceCapturesRested) {
    FrameMemory memory(std::size_t{64} << 20, std::chrono::milliseconds(200));
    // No take() or give_back() follows, so the frame has to go without further use of the memory.
    memory.give_back(memory.take(FrameMemory::kSmallest));
    EXPECT_EQ(memory.kept_bytes(), FrameMemory::kSmallest);
    // The loop ends as soon as the frame is gone. The 30 seconds only bound a failing run, so a
    // slow machine delays the test instead of breaking it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (memory.kept_bytes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(memory.kept_bytes(), 0u);
}

TEST(FrameMemory, AFrameSizedImageReusesTheMemoryOfOneDropped) {
    const std::uint32_t side = 1100;  // 4.8 MB: a frame worth keeping
    const std::uint8_t* first = nullptr;
    {
        // The inner block ends this image's life before the next is made; while it lived, its
        // buffer could not be handed out again.
        auto image = RgbaImage::create_written(side, side, [](std::span<std::uint8_t> bytes) {
            std::fill(bytes.begin(), bytes.end(), 7);
            return Result<void>{};
        });
        ASSERT_TRUE(image);
        // Kept only to compare addresses; nothing is read through it once the image is gone.
        first = image->pixels().data();
    }
    // Same sides and so the same byte count, which reuse depends on. The writer leaves the bytes
    // alone, as only the address is checked; a real writer has to fill them all, since a reused
    // buffer may hold an older frame.
    auto image = RgbaImage::create_written(side, side,
                                           [](std::span<std::uint8_t>) { return Result<void>{}; });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels().data(), first);
}

}  // namespace
}  // namespace pimo_capture_core::image
