// PNG row filtering for 8-bit RGBA rows: each row gets the filter whose output has the smallest
// sum of absolute values (the bytes read as signed), the heuristic the PNG standard suggests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pimo_capture_core::image::png {

// The five filter types of PNG filter method 0, by their type byte.
enum class Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Filters one RGBA row into `out` (one type byte, then `row.size()` bytes) and returns the filter
// chosen. `prior` is the unfiltered row above; empty for the first row of the image.
Filter filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
                  std::uint8_t* out);

// Filters rows [first, last) of a tightly packed RGBA image of `width` pixels per row into `out`,
// which holds (last - first) × (1 + 4 × width) bytes.
void filter_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, std::size_t first,
                 std::size_t last, std::uint8_t* out);

}  // namespace pimo_capture_core::image::png
