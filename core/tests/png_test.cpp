/*
 * Checks the PNG encoder against independent readers: helpers split the file into chunks, inflate
 * its image data and decode it back to pixels. One test compares pixels and exact chunks over
 * several sizes and thread counts. Another computes the best filter for each row by a plain method
 * and compares it with the filter byte the encoder wrote. The last covers sizes and buffers the
 * encoder must refuse. The pictures come from seeded generators, so a failure can be repeated.
 */
#include "core/src/image/png.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/tests/support/png_file.hpp"

namespace pimo_capture_core::image::png {
namespace {

using test_support::decode_png;
using test_support::inflate_idat;
using test_support::png_chunks;

// Noise, flat panels and gradients side by side, so every filter type has rows to win.
std::vector<std::uint8_t> mixed_picture(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same size and seed give
    // the same picture on any platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            // Tiles 7 pixels wide and 5 high cycle through the three kinds: (0,0) is noise, (7,0)
            // a gradient, (7,5) flat.
            const auto band = (x / 7 + y / 5) % 3;
            for (int c = 0; c < 4; ++c)
                p[c] = band == 0   ? std::uint8_t(random())
                       : band == 1 ? std::uint8_t(x * (c + 1) + y)
                                   : std::uint8_t(40 * c + 3);
        }
    return pixels;
}

// Encodes once, then checks the thread count, the chunk layout and the decoded pixels. A failed
// assertion leaves just this helper, so the caller's remaining cases still run.
void expect_round_trip(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                       std::uint32_t height, unsigned threads) {
    SCOPED_TRACE(testing::Message() << width << "x" << height << " on " << threads << " threads");
    const auto encoded = encode_rgba(pixels, width, height, {.max_threads = threads});
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_GE(encoded->threads_used, 1u);
    // A request of 0 sets no limit, so there is no upper bound to check.
    if (threads != 0) {
        EXPECT_LE(encoded->threads_used, threads);
    }

    const auto chunks = png_chunks(encoded->bytes);
    ASSERT_TRUE(chunks) << "bad signature, length or CRC";
    std::vector<std::string> types;
    for (const auto& chunk : *chunks)
        types.push_back(chunk.type);
    // The image data must sit in a single IDAT, however many threads compressed it.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "sRGB", "IDAT", "IEND"}));
    // Width and height are stored high byte first: 1000 is 0x3E8, so it gives 0, 0, 3, 0xE8. The
    // bytes after them declare 8 bits per channel and RGBA.
    const std::vector<std::uint8_t> header = {std::uint8_t(width >> 24),
                                              std::uint8_t(width >> 16),
                                              std::uint8_t(width >> 8),
                                              std::uint8_t(width),
                                              std::uint8_t(height >> 24),
                                              std::uint8_t(height >> 16),
                                              std::uint8_t(height >> 8),
                                              std::uint8_t(height),
                                              8,
                                              6,
                                              0,
                                              0,
                                              0};
    EXPECT_EQ((*chunks)[0].data, header);
    EXPECT_EQ((*chunks)[1].data, std::vector<std::uint8_t>{0});
    ASSERT_GE((*chunks)[2].data.size(), 2u);
    // These two bytes are the zlib header. Read as one number, 0x7801 is 30721 = 31 × 991; zlib
    // requires a multiple of 31.
    EXPECT_EQ((*chunks)[2].data[0], 0x78);
    EXPECT_EQ((*chunks)[2].data[1], 0x01);
    EXPECT_TRUE((*chunks)[3].data.empty());

    std::string error;
    const auto decoded = decode_png(encoded->bytes, &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    // Compared as a plain bool, so a mismatch prints one line instead of pixel values.
    EXPECT_TRUE(decoded->rgba == pixels) << "decoded pixels differ";
}

TEST(Png, LibpngReadsBackTheSamePixelsWithTheExactChunks) {
    struct Case {
        std::uint32_t width, height;
        unsigned threads;
    };
    // 1000 × 600 spans several deflate blocks, so the parallel join is exercised.
    const Case cases[] = {{1, 1, 0},      {3, 2, 0},      {1, 300, 4},    {517, 3, 8},
                          {1000, 600, 1}, {1000, 600, 3}, {1000, 600, 8}, {1000, 600, 0}};
    // The seed depends on the size alone, so the four 1000 × 600 cases encode the same picture
    // with different thread settings.
    for (const auto& c : cases)
        expect_round_trip(mixed_picture(c.width, c.height, c.width + c.height), c.width, c.height,
                          c.threads);
}

// Distance from zero with the byte read as signed: 3 gives 3, 253 also gives 3, and 128 gives 128.
std::uint32_t magnitude(std::uint8_t v) {
    return v < 128 ? v : 256 - v;
}

// The filter the minimum-sum-of-absolute-differences heuristic picks, computed the plain way.
std::uint8_t expected_filter(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n) {
    // One running sum for each filter type, indexed by the number PNG stores for it.
    std::array<std::uint64_t, 5> costs{};
    for (std::size_t i = 0; i < n; ++i) {
        // The left neighbour is 4 bytes back, one RGBA pixel. Neighbours outside the image count
        // as 0, and prior is null for the top row.
        const int a = i >= 4 ? row[i - 4] : 0, b = prior ? prior[i] : 0;
        const int c = i >= 4 && prior ? prior[i - 4] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Ties go to a, then b, then c. With a = 10, b = 20, c = 15 the estimate p is 15, the
        // distances are 5, 5 and 0, and c is taken.
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predictions[5] = {0, a, b, (a + b) / 2, paeth};
        // The difference wraps to a byte before it is measured: 2 against a prediction of 5 gives
        // 253, which costs 3.
        for (int f = 0; f < 5; ++f)
            costs[f] += magnitude(std::uint8_t(row[i] - predictions[f]));
    }
    // min_element returns the first smallest sum, so a tie goes to the lower filter number. The
    // encoder has to break ties the same way.
    return std::uint8_t(std::min_element(costs.begin(), costs.end()) - costs.begin());
}

TEST(Png, EachRowGetsTheFilterWithTheSmallestSumOfAbsoluteDifferences) {
    const std::uint32_t width = 40, height = 60;
    const std::size_t n = width * 4;
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(n * height);
    // Rows built so that each filter type predicts some of them exactly.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = &pixels[y * n];
        const std::uint8_t* prior = y > 0 ? row - n : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= 4 ? row[i - 4] : 0, b = prior ? prior[i] : 0;
            const int c = i >= 4 && prior ? prior[i - 4] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                      pc = std::abs(p - c);
            // Ten rows of each of the six patterns. The random rows at every sixth step give the
            // rows after them something uneven to predict from.
            switch (y % 6) {
                case 0:
                    row[i] = std::uint8_t(random());
                    break;
                case 1:
                    row[i] = 0;
                    break;
                case 2:
                    row[i] = std::uint8_t(a + 3);
                    break;
                case 3:
                    row[i] = std::uint8_t(b + (random() % 3));
                    break;
                case 4:
                    row[i] = std::uint8_t((a + b) / 2);
                    break;
                case 5:
                    row[i] = std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
                    break;
            }
        }
    }
    const auto encoded = encode_rgba(pixels, width, height);
    ASSERT_TRUE(encoded);
    const auto scanlines = inflate_idat(*png_chunks(encoded->bytes));
    ASSERT_TRUE(scanlines);
    // Each scanline is one filter byte followed by its 160 pixel bytes, so 161 × 60 = 9660 bytes
    // in all.
    ASSERT_EQ(scanlines->size(), (n + 1) * height);
    std::set<int> used;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t chosen = (*scanlines)[y * (n + 1)];
        EXPECT_EQ(chosen,
                  expected_filter(&pixels[y * n], y > 0 ? &pixels[(y - 1) * n] : nullptr, n))
            << "row " << y;
        used.insert(chosen);
    }
    // Without this, a picture that happened to need only one or two filters would pass and leave
    // the others untested.
    EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));
}

TEST(Png, RefusesPixelsThatDoNotMatchTheSize) {
    const std::vector<std::uint8_t> pixels(16);
    struct Case {
        std::uint32_t width, height;
        std::size_t bytes;
        const char* text;
    };
    // The first row's empty buffer does match its size, yet is refused. In the last row the width
    // 2^31 is one above PNG's limit, and that error comes first although 16 bytes do not fit the
    // size either.
    const Case cases[] = {
        {0, 4, 0, "an image must have at least one pixel"},
        {2, 2, 15, "pixel buffer does not match the image size"},
        {0x8000'0000u, 1, 16, "image is too large for PNG"},
    };
    for (const auto& c : cases) {
        const auto encoded = encode_rgba(std::span(pixels).first(c.bytes), c.width, c.height);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error(), Error::encoding(c.text));
    }
}

}  // namespace
}  // namespace pimo_capture_core::image::png
