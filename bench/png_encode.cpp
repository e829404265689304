// Encodes a 3840 × 2160 screenshot-like picture (wallpaper gradient, windows, text, icons, a photo)
// with our PNG encoder on one core and on every core, and with libpng using the same filter
// heuristic (all five filters, minimum sum of absolute differences) and zlib level 1, the three
// taking turns round by round so that a load spike favours none. Prints the median, fastest and
// slowest milliseconds, the cores used, the speed ratios and the size ratio against libpng.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <png.h>

#include "bench/desktop_picture.hpp"
#include "bench/median.hpp"
#include "core/src/image/png.hpp"
#include "core/src/image/workers.hpp"

namespace {

namespace png = pimo_capture_core::image::png;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 7;

std::vector<std::uint8_t> libpng_encode(const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer))) {
        std::fprintf(stderr, "libpng failed\n");
        std::exit(1);
    }
    png_set_write_fn(
        writer, &out,
        [](png_structp w, png_bytep data, png_size_t length) {
            auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(w));
            sink->insert(sink->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(writer, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(writer, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(writer, 1);
    png_write_info(writer, info);
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y)
        rows[y] = const_cast<png_bytep>(&pixels[std::size_t(y) * kWidth * 4]);
    png_write_image(writer, rows.data());
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return out;
}

bool decodes_to(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr))
        return false;
    return decoded == pixels;
}

// Our encoder on at most `threads` cores, checked once outside the timed runs: the output must
// decode to the input.
std::size_t checked_size(const std::vector<std::uint8_t>& pixels, unsigned threads,
                         unsigned& cores) {
    auto encoded = png::encode_rgba(pixels, kWidth, kHeight, {.max_threads = threads});
    if (!encoded || !decodes_to(encoded->bytes, pixels)) {
        std::fprintf(stderr, "our PNG does not decode to the input\n");
        std::exit(1);
    }
    cores = encoded->threads_used;
    return encoded->bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    // An optional argument caps the cores of the parallel run (default: all of them).
    const unsigned cores =
        argc > 1 ? unsigned(std::atoi(argv[1])) : pimo_capture_core::image::workers::core_count();
    const auto pixels = pimo_bench::desktop_picture(kWidth, kHeight);

    const auto reference = libpng_encode(pixels);
    if (!decodes_to(reference, pixels)) {
        std::fprintf(stderr, "libpng's PNG does not decode to the input\n");
        return 1;
    }
    unsigned one_core = 0, all_cores = 0;
    const std::size_t one_bytes = checked_size(pixels, 1, one_core);
    const std::size_t all_bytes = checked_size(pixels, cores, all_cores);

    auto encode = [&](unsigned threads) {
        return [&pixels, threads] {
            auto encoded = png::encode_rgba(pixels, kWidth, kHeight, {.max_threads = threads});
            if (!encoded)
                std::exit(1);
        };
    };
    const auto spreads = pimo_bench::interleaved_ms(
        kRuns, {{{}, [&] { (void)libpng_encode(pixels); }}, {{}, encode(1)}, {{}, encode(cores)}});
    const auto& libpng = spreads[0];

    std::printf("PNG encode of a %dx%d desktop-like picture, %d interleaved rounds\n", kWidth,
                kHeight, kRuns);
    std::printf("  %-32s %7.1f ms (%.1f-%.1f)  %9zu bytes\n",
                "libpng, all filters, zlib 1:", libpng.median, libpng.min, libpng.max,
                reference.size());
    const struct {
        unsigned cores;
        std::size_t bytes;
        const pimo_bench::Spread& time;
    } rows[] = {{one_core, one_bytes, spreads[1]}, {all_cores, all_bytes, spreads[2]}};
    for (const auto& row : rows)
        std::printf(
            "  ours, %2u cores used:            %7.1f ms (%.1f-%.1f)  %9zu bytes  %5.2fx libpng's "
            "speed, %5.1f%% of its size\n",
            row.cores, row.time.median, row.time.min, row.time.max, row.bytes,
            libpng.median / row.time.median, 100.0 * double(row.bytes) / double(reference.size()));
    std::printf("  goal on 1 core: 4x libpng's speed or more at 100%% of its size or less\n");
    pimo_bench::print_load_average();
    return 0;
}
