/*
 * Holds RGBA images at four bytes a pixel, and checks, crops, shrinks and encodes them. Pixel
 * memory comes either from a vector handed in by the caller or from `frame_memory()`, and the
 * deleter kept with the pointer records which of the two must release it. The creating functions
 * check the sides before allocating or adopting pixels; the constructors make no such check.
 * Shrinking runs a one-dimensional filter across the rows and then another down the columns.
 */
#include "core/src/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/src/image/frame_memory.hpp"
#include "core/src/image/png.hpp"

namespace pimo_capture_core::image {
namespace {

constexpr std::uint32_t kWeightOne = 65536;

// The input positions and fixed-point weights (summing to 65,536) that make one output position.
struct Taps {
    std::size_t first = 0;
    // Zero when no input contributes; both passes then produce 0 for this output position.
    std::size_t count = 0;
    // Index of the first weight in `Filter::weights`, where the weights of all output positions
    // lie end to end.
    std::size_t weights_at = 0;
};

struct Filter {
    std::vector<Taps> taps;
    std::vector<std::uint32_t> weights;
};

// The tent filter of radius n / m that shrinks n input positions to m output positions.
Filter tent_filter(std::size_t n, std::size_t m) {
    Filter filter;
    filter.taps.resize(m);
    // Input positions per output position, and also the tent's radius. For n = 4 and m = 2 it is
    // 2; output 0 has its centre at 1.0 and covers inputs 0 to 2 with raw weights 0.75, 0.75 and
    // 0.25, which sum to 1.75.
    const double scale = double(n) / double(m);
    std::vector<double> raw;
    for (std::size_t i = 0; i < m; ++i) {
        const double centre = scale * (double(i) + 0.5);
        // Clamped in floating point first, so the conversions stay in range.
        const double low = std::max(std::floor(centre - scale), 0.0);
        const double high = std::min(std::ceil(centre + scale), double(n));
        const auto first = static_cast<std::size_t>(low);
        const auto end = std::max(first, static_cast<std::size_t>(high));
        raw.clear();
        double sum = 0;
        for (std::size_t k = first; k < end; ++k) {
            const double weight = std::max(0.0, 1.0 - std::abs((double(k) + 0.5) - centre) / scale);
            raw.push_back(weight);
            sum += weight;
        }
        auto& taps = filter.taps[i];
        if (!(sum > 0))
            continue;  // no contribution: the output stays 0
        taps.first = first;
        taps.count = raw.size();
        taps.weights_at = filter.weights.size();
        std::int64_t total = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const auto weight = static_cast<std::uint32_t>(raw[k] / sum * kWeightOne);
            filter.weights.push_back(weight);
            total += weight;
            if (weight >= filter.weights[taps.weights_at + largest])
                largest = k;
        }
        // Truncation can leave the total short of 65,536, which would darken the output, so the
        // largest weight takes the remainder. Weights 0.75, 0.75 and 0.25 become 28,086, 28,086
        // and 9,362, which is 2 short; the later of the equal largest becomes 28,088.
        filter.weights[taps.weights_at + largest] += static_cast<std::uint32_t>(kWeightOne - total);
    }
    return filter;
}

// A side pair no image takes: empty, or more bytes than a size can count.
bool unusable_size(std::uint32_t width, std::uint32_t height) {
    // Two 32-bit sides cannot overflow this product, but the later factor of 4 could: an area of
    // 2^62 would give 2^64 bytes, which wraps to 0.
    const std::uint64_t area = std::uint64_t{width} * height;
    return width == 0 || height == 0 || area >= (std::uint64_t{1} << 62);
}

}  // namespace

void detail::ReleasePixels::operator()(std::uint8_t* bytes) const {
    // A non-null `handed` is the vector that owns the bytes, so deleting it frees them. Otherwise
    // the block came from `frame_memory()` and must go back there.
    if (handed)
        delete handed;
    else
        frame_memory().give_back(bytes);
}

RgbaImage::RgbaImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
    : size_(pixels.size()), width_(width), height_(height) {
    // Moving the vector to the heap adopts its buffer without copying the pixels. The vector must
    // not be resized afterwards, since `bytes_` points into it.
    auto* handed = new std::vector<std::uint8_t>(std::move(pixels));
    bytes_ = Bytes(handed->data(), detail::ReleasePixels{handed});
}

// Does not fill the pixels itself: copying, cropping and shrinking write every byte, and
// `create_written` leaves that to its callback.
RgbaImage::RgbaImage(std::uint32_t width, std::uint32_t height)
    : bytes_(frame_memory().take(std::size_t{width} * height * 4)),
      size_(std::size_t{width} * height * 4),
      width_(width),
      height_(height) {}

RgbaImage::RgbaImage(const RgbaImage& other) : RgbaImage(other.width_, other.height_) {
    std::memcpy(data(), other.bytes_.get(), size_);
}

RgbaImage& RgbaImage::operator=(const RgbaImage& other) {
    // The copy is finished before it is moved in, so if making it throws, this image keeps its old
    // pixels.
    if (this != &other)
        *this = RgbaImage(other);
    return *this;
}

// The source's size drops to 0 along with the loss of its buffer, but its width and height keep
// their old values.
RgbaImage::RgbaImage(RgbaImage&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      width_(other.width_),
      height_(other.height_) {}

RgbaImage& RgbaImage::operator=(RgbaImage&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    width_ = other.width_;
    height_ = other.height_;
    return *this;
}

bool RgbaImage::operator==(const RgbaImage& other) const {
    return width_ == other.width_ && height_ == other.height_ &&
           std::ranges::equal(pixels(), other.pixels());
}

Result<RgbaImage> RgbaImage::create(std::uint32_t width, std::uint32_t height,
                                    std::vector<std::uint8_t> pixels) {
    if (unusable_size(width, height) || pixels.size() != std::uint64_t{width} * height * 4) {
        // The count is read first because the swap empties `pixels`. The swap frees the rejected
        // buffer before the message is built.
        const auto bytes = pixels.size();
        std::vector<std::uint8_t>().swap(pixels);
        return std::unexpected(Error::invalid_image(
            fmt::format("{}x{} does not match {} bytes", width, height, bytes)));
    }
    return RgbaImage(width, height, std::move(pixels));
}

Result<RgbaImage> RgbaImage::create_written(
    std::uint32_t width, std::uint32_t height,
    const std::function<Result<void>(std::span<std::uint8_t>)>& write) {
    if (unusable_size(width, height))
        return std::unexpected(
            Error::invalid_image(fmt::format("{}x{} does not match 0 bytes", width, height)));
    RgbaImage image(width, height);
    // On failure the callback's error is passed on unchanged, and leaving the function releases
    // the block.
    if (auto written = write({image.data(), image.size_}); !written)
        return std::unexpected(std::move(written.error()));
    return image;
}

Result<RgbaImage> RgbaImage::crop(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) const {
    // Added in 64 bits, because in 32 bits an x of 4,294,967,295 plus a width of 2 would wrap to 1
    // and pass the bounds test.
    const std::uint64_t right = std::uint64_t{x} + width;
    const std::uint64_t bottom = std::uint64_t{y} + height;
    if (width == 0 || height == 0 || right > width_ || bottom > height_)
        return std::unexpected(Error::invalid_image("Crop is outside the captured frame"));
    const std::size_t row_bytes = std::size_t{width} * 4;
    RgbaImage out(width, height);
    for (std::size_t row = 0; row < height; ++row)
        std::memcpy(out.data() + row * row_bytes, bytes_.get() + ((y + row) * width_ + x) * 4,
                    row_bytes);
    return out;
}

RgbaImage RgbaImage::shrink_to(std::uint32_t max_side) const {
    const std::uint64_t longest = std::max(width_, height_);
    if (longest <= max_side)
        return *this;
    // Scales both sides by max_side / longest, rounding down: 4000x3000 with a limit of 1000 gives
    // 1000x750. The minimum of 1 keeps thin images from vanishing, as 1000x2 with a limit of 100
    // would otherwise get a height of 0.
    const auto out_width = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, max_side * std::uint64_t{width_} / longest));
    const auto out_height = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, max_side * std::uint64_t{height_} / longest));
    // Each filter depends only on the two lengths, so one set of weights serves every row and the
    // other every column.
    const Filter across = tent_filter(width_, out_width);
    const Filter down = tent_filter(height_, out_height);

    // Horizontal pass: every input row to the output width, 8 fractional bits kept. A sum is at
    // most 65,536 × 255, so it fits 32 bits and the rounded value fits 16.
    std::vector<std::uint16_t> middle(std::size_t{height_} * out_width * 4);
    for (std::size_t y = 0; y < height_; ++y) {
        const std::uint8_t* row = bytes_.get() + y * std::size_t{width_} * 4;
        std::uint16_t* target = middle.data() + y * out_width * 4;
        for (std::size_t x = 0; x < out_width; ++x) {
            const Taps& taps = across.taps[x];
            const std::uint32_t* weights = across.weights.data() + taps.weights_at;
            std::uint32_t sum[4] = {};
            if (taps.count == 0)
                continue;
            for (std::size_t k = 0; k < taps.count; ++k) {
                const std::uint8_t* pixel = row + (taps.first + k) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += weights[k] * pixel[c];
            }
            // Adding 128 rounds to the nearest step before 8 of the 16 weight bits are dropped. A
            // row of constant value 200 sums to 13,107,200 and is stored as 51,200, which is 200 ×
            // 256.
            for (int c = 0; c < 4; ++c)
                target[x * 4 + c] = static_cast<std::uint16_t>((sum[c] + 128) >> 8);
        }
    }

    // Vertical pass in 64 bits, rounding half up, clamped to a byte; it sets every output byte.
    RgbaImage out(static_cast<std::uint32_t>(out_width), static_cast<std::uint32_t>(out_height));
    std::vector<std::uint64_t> sums(out_width * 4);
    for (std::size_t y = 0; y < out_height; ++y) {
        const Taps& taps = down.taps[y];
        const std::uint32_t* weights = down.weights.data() + taps.weights_at;
        // The sums are shared by all output rows and must start from zero for each one.
        std::fill(sums.begin(), sums.end(), 0);
        for (std::size_t k = 0; k < taps.count; ++k) {
            const std::uint16_t* source = middle.data() + (taps.first + k) * out_width * 4;
            for (std::size_t i = 0; i < sums.size(); ++i)
                sums[i] += std::uint64_t{weights[k]} * source[i];
        }
        std::uint8_t* target = out.data() + y * out_width * 4;
        // Removes the 16 bits of the vertical weights and the 8 bits kept by the first pass, 24 in
        // all; 2^23 is half a unit. The stored 51,200 times 65,536 comes back as exactly 200.
        for (std::size_t i = 0; i < sums.size(); ++i)
            target[i] = static_cast<std::uint8_t>(
                std::min<std::uint64_t>(255, (sums[i] + (std::uint64_t{1} << 23)) >> 24));
    }
    return out;
}

Result<std::vector<std::uint8_t>> RgbaImage::encode_png() const {
    auto encoded = png::encode_rgba(pixels(), width_, height_);
    if (!encoded)
        return std::unexpected(encoded.error());
    return std::move(encoded->bytes);
}

}  // namespace pimo_capture_core::image
