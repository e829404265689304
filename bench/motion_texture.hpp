// The picture the full-motion benchmarks scroll: what a screen shows, smooth colour, blocks and
// lines of small glyphs, as 32-bit pixels with red in bits 16 to 23.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace pimo_bench {

inline std::vector<std::uint32_t> motion_texture(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto r = static_cast<std::uint32_t>(128 + 120 * std::sin(x / 97.0 + y / 151.0));
            auto g = static_cast<std::uint32_t>(128 + 120 * std::sin(y / 83.0));
            auto b = static_cast<std::uint32_t>((x / 64 + y / 64) % 2 ? 200 : 60);
            std::uint32_t cell = (x / 6) * 7919u + (y / 12) * 104729u;
            bool ink = (y % 12) > 2 && (y % 12) < 10 && (x % 6) < 5 && (y / 12) % 3 != 0 &&
                       ((cell * 2654435761u) >> ((x % 6) + 3 * (y % 12))) & 1;
            pixels[static_cast<std::size_t>(y) * width + x] =
                ink ? 0x101010u : (r << 16 | g << 8 | b);
        }
    return pixels;
}

}  // namespace pimo_bench
