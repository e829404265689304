// Encodes a 3840 × 2160 screenshot-like picture (wallpaper gradient, windows, text, icons, a photo)
// with our PNG encoder on one core and on every core, and with libpng using the same filter
// heuristic (all five filters, minimum sum of absolute differences) and zlib level 1, in one run.
// Prints milliseconds, the cores used, the speed ratios and the size ratio against libpng.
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

#include "bench/median.hpp"
#include "core/src/image/png.hpp"
#include "core/src/image/workers.hpp"

namespace {

namespace png = pimo_capture_core::image::png;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 7;

struct Rgb {
    int r, g, b;
};

class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(width * height * 4) {}

    void blend(int x, int y, Rgb colour, int alpha) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || alpha <= 0)
            return;
        std::uint8_t* p = &pixels_[(std::size_t(y) * width_ + x) * 4];
        const int a = std::min(alpha, 255);
        p[0] = std::uint8_t((colour.r * a + p[0] * (255 - a)) / 255);
        p[1] = std::uint8_t((colour.g * a + p[1] * (255 - a)) / 255);
        p[2] = std::uint8_t((colour.b * a + p[2] * (255 - a)) / 255);
        p[3] = 255;
    }
    void fill(int x0, int y0, int w, int h, Rgb colour, int alpha = 255) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                blend(x, y, colour, alpha);
    }
    int width() const { return width_; }
    int height() const { return height_; }
    std::vector<std::uint8_t>& pixels() { return pixels_; }

  private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

// A made-up proportional font: each glyph an anti-aliased blob pattern of 5–8 × 11 pixels.
struct Glyph {
    int width;
    std::vector<int> coverage;  // width × 11, 0–255
};

std::vector<Glyph> make_font(std::mt19937& random) {
    std::vector<Glyph> font;
    for (int g = 0; g < 64; ++g) {
        Glyph glyph{5 + int(random() % 4), {}};
        std::vector<int> bits(glyph.width * 11);
        for (int y = 2; y < 10; ++y)
            for (int x = 1; x < glyph.width - 1; ++x)
                bits[y * glyph.width + x] = (random() % 3 == 0) ? 255 : 0;
        glyph.coverage.resize(bits.size());
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < glyph.width; ++x) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int yy = y + dy, xx = x + dx;
                        if (yy >= 0 && yy < 11 && xx >= 0 && xx < glyph.width)
                            sum += bits[yy * glyph.width + xx] * (dx == 0 && dy == 0 ? 4 : 1);
                    }
                glyph.coverage[y * glyph.width + x] = std::min(255, sum / 6);
            }
        font.push_back(std::move(glyph));
    }
    return font;
}

void text(Canvas& canvas, const std::vector<Glyph>& font, std::mt19937& random, int x0, int y0,
          int w, int h, Rgb colour, int line_height) {
    for (int y = y0; y + 11 <= y0 + h; y += line_height) {
        int x = x0 + int(random() % 3) * 16;
        const int end = x0 + w - int(random() % std::max(1, w / 3));
        while (x < end) {
            const int word = 2 + int(random() % 9);
            for (int i = 0; i < word && x < end; ++i) {
                const Glyph& glyph = font[random() % font.size()];
                for (int gy = 0; gy < 11; ++gy)
                    for (int gx = 0; gx < glyph.width; ++gx)
                        canvas.blend(x + gx, y + gy, colour, glyph.coverage[gy * glyph.width + gx]);
                x += glyph.width + 1;
            }
            x += 5;
        }
    }
}

void window(Canvas& canvas, const std::vector<Glyph>& font, std::mt19937& random, int x0, int y0,
            int w, int h, bool dark) {
    // Soft shadow, title bar with a gradient, sidebar with icons, content with text.
    for (int s = 1; s <= 24; ++s)
        for (int x = x0 - s; x < x0 + w + s; ++x) {
            canvas.blend(x, y0 + h + s - 1, {0, 0, 0}, (25 - s) * 2);
        }
    for (int y = 0; y < 30; ++y)
        canvas.fill(x0, y0 + y, w, 1, {236 - y, 236 - y, 240 - y});
    const Rgb lights[] = {{255, 95, 86}, {255, 189, 46}, {39, 201, 63}};
    for (int i = 0; i < 3; ++i)
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const double d = std::sqrt(dx * dx + dy * dy);
                canvas.blend(x0 + 18 + i * 20 + dx, y0 + 15 + dy, lights[i],
                             int(std::clamp(6.5 - d, 0.0, 1.0) * 255));
            }
    text(canvas, font, random, x0 + w / 2 - 80, y0 + 10, 160, 12, {60, 60, 60}, 20);
    const Rgb background = dark ? Rgb{30, 31, 36} : Rgb{255, 255, 255};
    canvas.fill(x0, y0 + 30, w, h - 30, background);
    const int sidebar = std::min(260, w / 4);
    canvas.fill(x0, y0 + 30, sidebar, h - 30, dark ? Rgb{40, 42, 48} : Rgb{243, 243, 246});
    for (int i = 0; i * 28 + 60 < h; ++i) {
        const Rgb icon{int(random() % 200) + 30, int(random() % 200) + 30,
                       int(random() % 200) + 30};
        canvas.fill(x0 + 14, y0 + 44 + i * 28, 16, 16, icon);
        text(canvas, font, random, x0 + 40, y0 + 46 + i * 28, sidebar - 50, 12,
             dark ? Rgb{200, 200, 205} : Rgb{40, 40, 40}, 28);
    }
    if (dark) {
        const Rgb syntax[] = {{198, 120, 221}, {152, 195, 121}, {97, 175, 239}, {220, 220, 220}};
        for (int y = y0 + 44; y + 16 < y0 + h; y += 18)
            text(canvas, font, random, x0 + sidebar + 20 + int(random() % 4) * 24, y,
                 w - sidebar - 120, 12, syntax[random() % 4], 18);
    } else {
        text(canvas, font, random, x0 + sidebar + 24, y0 + 50, w - sidebar - 300, h - 80,
             {30, 30, 30}, 19);
        // A photo in the document: smooth colour fields with sensor noise.
        const int px = x0 + w - 260, py = y0 + 60, pw = 220, ph = std::min(300, h - 100);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                canvas.blend(px + x, py + y,
                             {int(120 + 80 * std::sin(x / 23.0) + random() % 12),
                              int(110 + 60 * std::cos(y / 31.0) + random() % 12),
                              int(90 + 50 * std::sin((x + y) / 41.0) + random() % 12)},
                             255);
    }
}

std::vector<std::uint8_t> screenshot() {
    std::mt19937 random(2024);
    Canvas canvas(kWidth, kHeight);
    // Wallpaper: a smooth diagonal gradient, dithered.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            canvas.blend(x, y,
                         {30 + (x * 90) / kWidth + int(random() % 2),
                          60 + (y * 100) / kHeight + int(random() % 2),
                          140 + ((x + y) * 80) / (kWidth + kHeight)},
                         255);
    const auto font = make_font(random);
    canvas.fill(0, 0, kWidth, 28, {246, 246, 246}, 220);
    text(canvas, font, random, 12, 8, 900, 12, {20, 20, 20}, 20);
    window(canvas, font, random, 160, 120, 1700, 1200, false);
    window(canvas, font, random, 1500, 500, 1900, 1300, true);
    window(canvas, font, random, 400, 1450, 1000, 600, false);
    // A dock of icons with gradients.
    for (int i = 0; i < 14; ++i)
        for (int y = 0; y < 64; ++y)
            canvas.fill(1000 + i * 80, 2070 + y, 64, 1, {40 + i * 12, 120 + y, 220 - i * 8});
    return std::move(canvas.pixels());
}

double median_ms(const std::function<void()>& run) {
    return pimo_bench::median_ms(kRuns, run);
}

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

struct Measured {
    double ms = 0;
    std::size_t bytes = 0;
    unsigned cores = 0;
};

Measured ours(const std::vector<std::uint8_t>& pixels, unsigned threads) {
    // Checked once outside the timed runs: the output must decode to the input.
    auto encoded = png::encode_rgba(pixels, kWidth, kHeight, {.max_threads = threads});
    if (!encoded || !decodes_to(encoded->bytes, pixels)) {
        std::fprintf(stderr, "our PNG does not decode to the input\n");
        std::exit(1);
    }
    Measured measured{0, encoded->bytes.size(), encoded->threads_used};
    measured.ms = median_ms([&] {
        auto again = png::encode_rgba(pixels, kWidth, kHeight, {.max_threads = threads});
        measured.cores = std::min(measured.cores, again->threads_used);
    });
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    // An optional argument caps the cores of the parallel run (default: all of them).
    const unsigned cores =
        argc > 1 ? unsigned(std::atoi(argv[1])) : pimo_capture_core::image::workers::core_count();
    const auto pixels = screenshot();

    std::vector<std::uint8_t> reference;
    const double libpng_ms = median_ms([&] { reference = libpng_encode(pixels); });
    if (!decodes_to(reference, pixels)) {
        std::fprintf(stderr, "libpng's PNG does not decode to the input\n");
        return 1;
    }
    const Measured one = ours(pixels, 1);
    const Measured all = ours(pixels, cores);

    std::printf("PNG encode of a %dx%d screenshot-like image, median of %d runs\n", kWidth, kHeight,
                kRuns);
    std::printf("  %-34s %7.1f ms  %9zu bytes\n", "libpng, all filters, zlib level 1:", libpng_ms,
                reference.size());
    for (const Measured& m : {one, all})
        std::printf(
            "  ours, %2u cores used:           %7.1f ms  %9zu bytes  %5.2fx libpng's speed, "
            "%5.1f%% of its size\n",
            m.cores, m.ms, m.bytes, libpng_ms / m.ms,
            100.0 * double(m.bytes) / double(reference.size()));
    // Other work on the machine takes cores from the parallel run: say how busy it was.
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        double one_minute = 0;
        if (std::fscanf(load, "%lf", &one_minute) == 1)
            std::printf("  load average over the last minute: %.2f on %u cores\n", one_minute,
                        pimo_capture_core::image::workers::core_count());
        std::fclose(load);
    }
    return 0;
}
