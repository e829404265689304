/*
 * Takes PNG bytes apart in two independent ways: `png_chunks` walks the container by hand and
 * checks each CRC, while `decode_png` leaves the whole file to libpng. `inflate_idat` works on the
 * chunk list from `png_chunks` and unpacks the compressed image stream without undoing the row
 * filters. All three give no value on failure, and only `decode_png` also gives a message.
 */
#include "core/tests/support/png_file.hpp"

#include <cstring>

#include <png.h>
#include <zlib.h>

namespace pimo_capture_core::test_support {
namespace {

// Reads big-endian, so 00 00 01 02 gives 258. Each byte is widened before its shift, since a
// promoted `int` could be shifted into its sign bit. The caller must ensure that four bytes are
// there.
std::uint32_t read_u32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

}  // namespace

// Chunk order and the presence of particular types are not checked; a bare signature gives an
// empty list.
std::optional<std::vector<PngChunk>> png_chunks(std::span<const std::uint8_t> file) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0)
        return std::nullopt;
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at < file.size()) {
        // Length, type and CRC take 4 bytes each, so 12 is the smallest chunk. Fewer bytes left
        // over at the end reject the whole file.
        if (file.size() - at < 12)
            return std::nullopt;
        const std::uint32_t length = read_u32(&file[at]);
        // Cannot wrap, because the check above leaves at least 12 bytes. With 20 bytes left, a
        // length of up to 8 passes.
        if (file.size() - at - 12 < length)
            return std::nullopt;
        const std::uint8_t* type = &file[at + 4];
        const std::uint32_t crc = read_u32(type + 4 + length);
        // The CRC covers the type and the data but not the length field.
        if (crc32(0, type, 4 + length) != crc)
            return std::nullopt;
        chunks.push_back({std::string(type, type + 4), {type + 4, type + 4 + length}});
        at += 12 + length;
    }
    return chunks;
}

// `error` must not be null; it is written on failure only.
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        *error = image.message;
        return std::nullopt;
    }
    // Must come before `PNG_IMAGE_SIZE`, which works out the buffer size from the format: a 3 by 2
    // image needs 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    DecodedPng decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    // libpng reports recoverable problems (a bad checksum it chose to skip) as warnings.
    if (image.warning_or_error != 0) {
        *error = std::string("warning: ") + image.message;
        return std::nullopt;
    }
    return decoded;
}

std::optional<std::vector<std::uint8_t>> inflate_idat(const std::vector<PngChunk>& chunks) {
    std::vector<std::uint8_t> stream;
    for (const auto& chunk : chunks)
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(1 << 16);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    int code = Z_OK;
    // A truncated stream cannot loop forever: once no progress is possible, zlib returns
    // `Z_BUF_ERROR` and the loop ends.
    while (code == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        code = inflate(&z, Z_NO_FLUSH);
        // Only the part filled in this pass is copied: with 65000 of the 65536 bytes still free,
        // that is 536.
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    // The stream must reach its end and use up all input, so leftover bytes after it count as
    // failure too.
    const bool complete = code == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!complete)
        return std::nullopt;
    return out;
}

}  // namespace pimo_capture_core::test_support
