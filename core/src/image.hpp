// The in-memory picture of the application: frozen display frames, selections cut from them,
// rendered editor output, video overlays and thumbnails, with cropping, shrinking for thumbnails
// and PNG encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/src/error.hpp"

namespace pimo_capture_core::image {

namespace detail {
// Frees an image's bytes the way they came: a vector handed in, or an array of the image's own.
struct ReleasePixels {
    std::vector<std::uint8_t>* handed = nullptr;
    void operator()(std::uint8_t* bytes) const;
};
}  // namespace detail

// An owned, tightly packed picture: rows from top to bottom, pixels left to right, four bytes per
// pixel (red, green, blue, alpha; alpha not premultiplied), no padding between rows. It is never
// empty: width and height are at least 1 and the buffer holds exactly width × height × 4 bytes.
class RgbaImage {
  public:
    // The only way to make an image. Takes the buffer over, or releases it and fails with
    // `Error::InvalidImage` "{width}x{height} does not match {bytes} bytes".
    static Result<RgbaImage> create(std::uint32_t width, std::uint32_t height,
                                    std::vector<std::uint8_t> pixels);
    // The same for a writer that sets every byte of the buffer it is given, so a 4K frame is not
    // zero-filled first. Fails with `Error::InvalidImage` for an empty or too large size, or with
    // the writer's error.
    static Result<RgbaImage> create_written(
        std::uint32_t width, std::uint32_t height,
        const std::function<Result<void>(std::span<std::uint8_t>)>& write);

    RgbaImage(const RgbaImage& other);
    RgbaImage& operator=(const RgbaImage& other);
    RgbaImage(RgbaImage&& other) noexcept;
    RgbaImage& operator=(RgbaImage&& other) noexcept;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::span<const std::uint8_t> pixels() const { return {bytes_.get(), size_}; }

    // A new image of the rectangle, or `Error::InvalidImage` "Crop is outside the captured frame"
    // when it is empty or reaches outside the image (touching the right or bottom edge is inside).
    Result<RgbaImage> crop(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                           std::uint32_t height) const;

    // A copy whose longer side is at most `max_side` pixels (a limit of 0 gives 1 × 1): a
    // separable tent filter whose radius is the reduction factor, in integer fixed point, with
    // every channel (alpha included) filtered independently. Never fails.
    RgbaImage shrink_to(std::uint32_t max_side) const;

    // The PNG file of the image (IHDR, sRGB, IDAT, IEND), or `Error::Encoding` with the
    // encoder's message.
    Result<std::vector<std::uint8_t>> encode_png() const;

    bool operator==(const RgbaImage& other) const;

  private:
    using Bytes = std::unique_ptr<std::uint8_t[], detail::ReleasePixels>;

    RgbaImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);
    // An image whose bytes are not set yet: the caller writes every one.
    RgbaImage(std::uint32_t width, std::uint32_t height);
    std::uint8_t* data() { return bytes_.get(); }

    Bytes bytes_;
    std::size_t size_ = 0;
    std::uint32_t width_;
    std::uint32_t height_;
};

}  // namespace pimo_capture_core::image
