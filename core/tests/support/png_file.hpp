// Reads PNG files back in tests: the chunk list with checked CRCs, and the pixels through libpng,
// an independent decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pimo_capture_core::test_support {

struct PngChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks after the signature, or none when the signature, a length or a CRC is wrong.
std::optional<std::vector<PngChunk>> png_chunks(std::span<const std::uint8_t> file);

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The file decoded by libpng into 8-bit RGBA, or none with libpng's message in `error`.
std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> file, std::string* error);

// The concatenated IDAT data inflated by zlib: one filter byte and the filtered bytes per row.
std::optional<std::vector<std::uint8_t>> inflate_idat(const std::vector<PngChunk>& chunks);

}  // namespace pimo_capture_core::test_support
