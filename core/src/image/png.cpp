#include "core/src/image/png.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <zlib.h>

#include "core/src/image/parallel_zlib.hpp"
#include "core/src/image/png_filter.hpp"

namespace pimo_capture_core::image::png {
namespace {

constexpr std::uint32_t kMaxDimension = 0x7fff'ffff;
constexpr std::size_t kMaxChunkData = 0x7fff'ffff;
// Large enough that one block's dictionary costs little, small enough to spread over the cores.
constexpr std::size_t kBlockBytes = std::size_t{1} << 19;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 4> kIdat = {'I', 'D', 'A', 'T'};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Appends one chunk: length, type, data and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type,
               std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32_z(0, out.data() + type_at, out.size() - type_at);
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// The filtered scanlines, in blocks of whole rows.
class Scanlines final : public parallel_zlib::BlockSource {
  public:
    Scanlines(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height)
        : pixels_(pixels),
          width_(width),
          height_(height),
          line_bytes_(1 + std::size_t{width} * 4),
          rows_per_block_(std::max<std::size_t>(1, kBlockBytes / line_bytes_)) {}

    std::size_t block_count() const override {
        return (height_ + rows_per_block_ - 1) / rows_per_block_;
    }

    void write_block(std::size_t index, std::vector<std::uint8_t>& out) const override {
        const std::size_t first = index * rows_per_block_;
        write_rows(first, std::min<std::size_t>(height_, first + rows_per_block_), out);
    }

    void write_block_tail(std::size_t index, std::size_t wanted,
                          std::vector<std::uint8_t>& out) const override {
        const std::size_t first = index * rows_per_block_;
        const std::size_t end = std::min<std::size_t>(height_, first + rows_per_block_);
        const std::size_t rows = std::min(end - first, (wanted + line_bytes_ - 1) / line_bytes_);
        write_rows(end - rows, end, out);
    }

  private:
    void write_rows(std::size_t first, std::size_t end, std::vector<std::uint8_t>& out) const {
        out.resize((end - first) * line_bytes_);
        filter_rows(pixels_, width_, first, end, out.data());
    }

    std::span<const std::uint8_t> pixels_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::size_t line_bytes_;
    std::size_t rows_per_block_;
};

}  // namespace

Result<Encoded> encode_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t height, EncodeOptions options) {
    if (width == 0 || height == 0)
        return std::unexpected(Error::encoding("an image must have at least one pixel"));
    if (width > kMaxDimension || height > kMaxDimension)
        return std::unexpected(Error::encoding("image is too large for PNG"));
    // Both sides are below 2^31, so the product cannot overflow 64 bits.
    if (pixels.size() != std::size_t{width} * height * 4)
        return std::unexpected(Error::encoding("pixel buffer does not match the image size"));

    Encoded encoded;
    auto& out = encoded.bytes;
    out.assign(kSignature.begin(), kSignature.end());
    // Screenshots usually deflate to less than a quarter of their pixels.
    out.reserve(pixels.size() / 4);
    // Bit depth 8, colour type 6 (RGBA), deflate, filter method 0, no interlacing.
    std::array<std::uint8_t, 13> header = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        header[i] = std::uint8_t(width >> (24 - 8 * i));
        header[4 + i] = std::uint8_t(height >> (24 - 8 * i));
    }
    put_chunk(out, "IHDR", header);
    const std::array<std::uint8_t, 1> perceptual = {0};
    put_chunk(out, "sRGB", perceptual);

    // The stream goes straight into the IDAT chunk; its length is filled in afterwards.
    const std::size_t idat_at = out.size();
    put_u32(out, 0);
    out.insert(out.end(), kIdat.begin(), kIdat.end());
    const Scanlines scanlines(pixels, width, height);
    auto compressed = parallel_zlib::compress(scanlines, out, {.max_threads = options.max_threads});
    if (!compressed)
        return std::unexpected(compressed.error());
    encoded.threads_used = compressed->threads_used;
    const std::size_t stream_length = out.size() - idat_at - 8;
    if (stream_length <= kMaxChunkData) {
        for (int i = 0; i < 4; ++i)
            out[idat_at + i] = std::uint8_t(stream_length >> (24 - 8 * i));
        // The chunk CRC covers the type and the data: combined from the stream's own CRC.
        const uLong crc =
            crc32_combine(crc32_z(0, kIdat.data(), kIdat.size()), compressed->stream_crc,
                          static_cast<z_off_t>(stream_length));
        put_u32(out, static_cast<std::uint32_t>(crc));
    } else {
        // Past the chunk length limit the stream continues in further IDAT chunks.
        const std::vector<std::uint8_t> stream(out.begin() + std::ptrdiff_t(idat_at + 8),
                                               out.end());
        out.resize(idat_at);
        const std::span<const std::uint8_t> data(stream);
        for (std::size_t at = 0; at < data.size(); at += kMaxChunkData)
            put_chunk(out, "IDAT", data.subspan(at, std::min(kMaxChunkData, data.size() - at)));
    }
    put_chunk(out, "IEND", {});
    return encoded;
}

}  // namespace pimo_capture_core::image::png
