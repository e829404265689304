// The PNG encoder of 8-bit RGBA pictures: the chunks IHDR (colour type 6, bit depth 8, no
// interlacing), sRGB (perceptual intent), IDAT and IEND and nothing else; rows filtered adaptively
// and deflated at zlib's fastest level on several cores into one zlib stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.hpp"

namespace pimo_capture_core::image::png {

struct EncodeOptions {
    // Threads that may encode at once, the caller's included; 0 means one per core. Threads
    // beyond the first come from a process-wide budget of one per other core.
    unsigned max_threads = 0;
};

struct Encoded {
    std::vector<std::uint8_t> bytes;
    // Threads that deflated, the caller's included.
    unsigned threads_used = 1;
};

// The PNG file of `width` × `height` pixels given as tightly packed rows of RGBA bytes (alpha not
// premultiplied), or `Error::Encoding` with the encoder's message.
Result<Encoded> encode_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                            std::uint32_t height, EncodeOptions options = {});

}  // namespace pimo_capture_core::image::png
