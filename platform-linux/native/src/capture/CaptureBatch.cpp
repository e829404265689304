/*
 * Turns one display's part of a grabbed screen into packed RGBA rows. `renderRGBA` checks the size
 * and pixel depth, then derives a shift and width for each colour from the format's masks, and
 * refuses before writing anything if one doesn't fit. The common 32-bit layout takes a whole-word
 * path; other accepted formats are assembled byte by byte and scaled per channel. Both paths step
 * through the source by its own row stride, while the output has no padding.
 */
#include "platform-linux/native/src/capture/CaptureBatch.hpp"

#include <bit>
#include <cstring>

namespace pimo_capture_native {

namespace {

// Where one colour sits in a pixel value.
struct Channel {
    unsigned shift = 0;
    unsigned bits = 0;

    std::uint8_t eightBits(std::uint32_t value) const {
        std::uint32_t raw = (value >> shift) & ((1u << bits) - 1u);
        if (bits >= 8)
            return static_cast<std::uint8_t>(raw >> (bits - 8));
        // Narrow channels are scaled with rounding so that full intensity reaches 255: for 5 bits,
        // 31 gives 255 and 16 gives (4080 + 15) / 31 = 132. A plain left shift would stop at 248.
        std::uint32_t most = (1u << bits) - 1u;
        return static_cast<std::uint8_t>((raw * 255u + most / 2) / most);
    }
};

// A mask of one run of 1 to 16 bits inside the pixel.
std::optional<Channel> channelOf(unsigned long mask, int bitsPerPixel) {
    // The width test comes first because shifting a 32-bit `unsigned long` by 32 is undefined.
    if (mask == 0 || (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0))
        return std::nullopt;
    auto shift = static_cast<unsigned>(std::countr_zero(mask));
    auto bits = static_cast<unsigned>(std::popcount(mask));
    // A mask with gaps fails here: 0xf0f0 shifts to 0xf0f, but its 8 set bits call for 0xff.
    // 0xf800 passes as shift 11, 5 bits.
    if ((mask >> shift) != (1ul << bits) - 1ul || bits > 16)
        return std::nullopt;
    return Channel{shift, bits};
}

// The common TrueColor layout: blue, green, red, unused in memory. One pass, vectorised by the
// compiler.
void convertBgrx(const std::uint8_t* source, std::intptr_t bytesPerLine, int width, int height,
                 std::uint8_t* destination) {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = source + row * bytesPerLine;
        std::uint8_t* out = destination + static_cast<std::intptr_t>(row) * width * 4;
        for (int column = 0; column < width; ++column) {
            std::uint32_t value;
            std::memcpy(&value, in + 4 * column, 4);
            // Swaps red and blue and forces alpha: 0x00112233 becomes 0xff332211, stored on a
            // little-endian host as 11 22 33 ff.
            std::uint32_t rgba =
                0xff000000u | ((value & 0xffu) << 16) | (value & 0xff00u) | ((value >> 16) & 0xffu);
            std::memcpy(out + 4 * column, &rgba, 4);
        }
    }
}

void convertAny(const ScreenPixels& pixels, const std::uint8_t* source, int width, int height,
                const Channel (&channels)[3], std::uint8_t* destination) {
    int bytes = pixels.format.bitsPerPixel / 8;
    bool msb = pixels.format.mostSignificantFirst;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = source + row * pixels.bytesPerLine;
        std::uint8_t* out = destination + static_cast<std::intptr_t>(row) * width * 4;
        for (int column = 0; column < width; ++column, in += bytes, out += 4) {
            std::uint32_t value = 0;
            // Folds in the most significant byte first, whatever the host's order:
            // least-significant-first bytes 00 f8 give 0xf800.
            for (int i = 0; i < bytes; ++i)
                value = (value << 8) | in[msb ? i : bytes - 1 - i];
            out[0] = channels[0].eightBits(value);
            out[1] = channels[1].eightBits(value);
            out[2] = channels[2].eightBits(value);
            out[3] = 255;
        }
    }
}

}  // namespace

std::expected<void, CaptureError> renderRGBA(const CapturedDisplay& frame,
                                             std::uint8_t* destination, std::intptr_t length) {
    auto unsupported = std::unexpected(CaptureError::unsupportedPixelFormat());
    const ScreenPixels& pixels = *frame.pixels;
    const PixelFormat& format = pixels.format;
    int width = frame.area.width;
    int height = frame.area.height;
    // Widening before multiplying keeps a large area from overflowing `int`.
    if (width <= 0 || height <= 0 || length != static_cast<std::intptr_t>(width) * height * 4)
        return unsupported;
    if (format.bitsPerPixel != 16 && format.bitsPerPixel != 24 && format.bitsPerPixel != 32)
        return unsupported;
    auto red = channelOf(format.redMask, format.bitsPerPixel);
    auto green = channelOf(format.greenMask, format.bitsPerPixel);
    auto blue = channelOf(format.blueMask, format.bitsPerPixel);
    if (!red || !green || !blue)
        return unsupported;
    const std::uint8_t* origin =
        pixels.data + frame.area.y * pixels.bytesPerLine + frame.area.x * (format.bitsPerPixel / 8);
    bool hostOrder = format.mostSignificantFirst == (std::endian::native == std::endian::big);
    // `convertBgrx` loads and stores whole words, so it needs pixels in host order and a
    // little-endian host.
    if (format.bitsPerPixel == 32 && hostOrder && format.redMask == 0xff0000 &&
        format.greenMask == 0xff00 && format.blueMask == 0xff &&
        std::endian::native == std::endian::little) {
        convertBgrx(origin, pixels.bytesPerLine, width, height, destination);
        return {};
    }
    const Channel channels[3] = {*red, *green, *blue};
    convertAny(pixels, origin, width, height, channels, destination);
    return {};
}

}  // namespace pimo_capture_native
