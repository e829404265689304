// A deterministic desktop-like picture for the benchmarks that encode or grab a screen: flat
// areas, gradients, anti-aliased text and a photo-like area, as a real desktop shows them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pimo_bench {
namespace detail {

// Plain ints, so that callers can compute shades freely. `blend` does not clamp them: each
// component must end up within 0–255 or it wraps when stored as a byte.
struct Rgb {
    int r, g, b;
};

class Canvas {
  public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(width * height * 4) {}

    // Mixes a colour over the pixel in integer arithmetic: 200 over 100 at alpha 128 gives
    // (200·128 + 100·127) / 255 = 150. Pixels outside the canvas are dropped here, so the drawing
    // functions need no clipping of their own. The pixel ends up opaque whatever `alpha` was.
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
    // A mutable reference, so that `desktop_picture` can move the buffer out instead of copying
    // it.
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

inline std::vector<Glyph> make_font(std::mt19937& random) {
    std::vector<Glyph> font;
    for (int g = 0; g < 64; ++g) {
        Glyph glyph{5 + int(random() % 4), {}};
        std::vector<int> bits(glyph.width * 11);
        // Dots keep clear of the glyph's border, which leaves room for the blur below to spread by
        // one pixel.
        for (int y = 2; y < 10; ++y)
            for (int x = 1; x < glyph.width - 1; ++x)
                bits[y * glyph.width + x] = (random() % 3 == 0) ? 255 : 0;
        glyph.coverage.resize(bits.size());
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < glyph.width; ++x) {
                // A 3 × 3 blur with the centre weighted 4. The weights add up to 12 but the sum is
                // divided by 6, which keeps strokes strong: a lone dot becomes 170 with neighbours
                // of 42, and a solid area is capped at 255. It reads `bits` and writes `coverage`,
                // so blurred values never feed back.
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

// Fills a box with ragged lines of random words, as many as fit with their full 11 pixels; callers
// pass a height of 12 to get a single line.
inline void text(Canvas& canvas, const std::vector<Glyph>& font, std::mt19937& random, int x0,
                 int y0, int w, int h, Rgb colour, int line_height) {
    for (int y = y0; y + 11 <= y0 + h; y += line_height) {
        int x = x0 + int(random() % 3) * 16;
        // Shortens the line by up to a third of the width; `std::max` keeps the modulus from being
        // zero in a very narrow box. A glyph that starts before `end` is drawn whole, so a line
        // can overrun it by up to 7 pixels.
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

inline void window(Canvas& canvas, const std::vector<Glyph>& font, std::mt19937& random, int x0,
                   int y0, int w, int h, bool dark) {
    // Soft shadow, title bar with a gradient, sidebar with icons, content with text.
    for (int s = 1; s <= 24; ++s)
        for (int x = x0 - s; x < x0 + w + s; ++x) {
            // The shadow lies below the window only: each row down is a pixel wider on both sides
            // and fainter, from alpha 48 to 2.
            canvas.blend(x, y0 + h + s - 1, {0, 0, 0}, (25 - s) * 2);
        }
    for (int y = 0; y < 30; ++y)
        canvas.fill(x0, y0 + y, w, 1, {236 - y, 236 - y, 240 - y});
    const Rgb lights[] = {{255, 95, 86}, {255, 189, 46}, {39, 201, 63}};
    for (int i = 0; i < 3; ++i)
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const double d = std::sqrt(dx * dx + dy * dy);
                // The distance to the centre gives a soft edge: full up to 5.5 pixels, half at 6,
                // nothing from 6.5 on.
                canvas.blend(x0 + 18 + i * 20 + dx, y0 + 15 + dy, lights[i],
                             int(std::clamp(6.5 - d, 0.0, 1.0) * 255));
            }
    text(canvas, font, random, x0 + w / 2 - 80, y0 + 10, 160, 12, {60, 60, 60}, 20);
    const Rgb background = dark ? Rgb{30, 31, 36} : Rgb{255, 255, 255};
    canvas.fill(x0, y0 + 30, w, h - 30, background);
    const int sidebar = std::min(260, w / 4);
    canvas.fill(x0, y0 + 30, sidebar, h - 30, dark ? Rgb{40, 42, 48} : Rgb{243, 243, 246});
    // The bound is the icon's lower edge, so none crosses the window's bottom: a height of 600
    // gives 20 icons.
    for (int i = 0; i * 28 + 60 < h; ++i) {
        // Braces evaluate from left to right, which fixes which draw goes to which component.
        const Rgb icon{int(random() % 200) + 30, int(random() % 200) + 30,
                       int(random() % 200) + 30};
        canvas.fill(x0 + 14, y0 + 44 + i * 28, 16, 16, icon);
        text(canvas, font, random, x0 + 40, y0 + 46 + i * 28, sidebar - 50, 12,
             dark ? Rgb{200, 200, 205} : Rgb{40, 40, 40}, 28);
    }
    if (dark) {
        const Rgb syntax[] = {{198, 120, 221}, {152, 195, 121}, {97, 175, 239}, {220, 220, 220}};
        // One call for each line, so that each gets its own indent and colour.
        for (int y = y0 + 44; y + 16 < y0 + h; y += 18)
            text(canvas, font, random, x0 + sidebar + 20 + int(random() % 4) * 24, y,
                 w - sidebar - 120, 12, syntax[random() % 4], 18);
    } else {
        // The text box ends 276 pixels from the window's right edge and the photo starts at 260,
        // so even an overrunning line stays clear of it.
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

}  // namespace detail

// A desktop-like RGBA picture of `width` × `height` (at least 3840 × 2160 shows all of it): a
// dithered wallpaper gradient, a menu bar of text, three windows (text, a code editor, a photo)
// and a dock of gradient icons. The same every time.
inline std::vector<std::uint8_t> desktop_picture(int width, int height) {
    using namespace detail;
    // The fixed seed makes the picture repeatable, and one generator runs through all the steps:
    // an added, dropped or moved draw changes everything drawn after it. Taking remainders avoids
    // the standard distributions, whose results differ between libraries.
    std::mt19937 random(2024);
    Canvas canvas(width, height);
    // Wallpaper: a smooth diagonal gradient, dithered.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            canvas.blend(x, y,
                         {30 + (x * 90) / width + int(random() % 2),
                          60 + (y * 100) / height + int(random() % 2),
                          140 + ((x + y) * 80) / (width + height)},
                         255);
    // The wallpaper has used three draws per pixel by now, so the glyphs and all that follows
    // depend on the picture's size as well.
    const auto font = make_font(random);
    // Not quite opaque, so the wallpaper tints the bar.
    canvas.fill(0, 0, width, 28, {246, 246, 246}, 220);
    text(canvas, font, random, 12, 8, 900, 12, {20, 20, 20}, 20);
    // Painted from back to front: the dark window covers the lower right part of the first. The
    // positions are fixed and do not scale with the picture.
    window(canvas, font, random, 160, 120, 1700, 1200, false);
    window(canvas, font, random, 1500, 500, 1900, 1300, true);
    window(canvas, font, random, 400, 1450, 1000, 600, false);
    // A dock of icons with gradients.
    for (int i = 0; i < 14; ++i)
        for (int y = 0; y < 64; ++y)
            canvas.fill(1000 + i * 80, 2070 + y, 64, 1, {40 + i * 12, 120 + y, 220 - i * 8});
    // `pixels()` returns a reference, so without the move the whole buffer would be copied, about
    // 33 MB at 3840 × 2160.
    return std::move(canvas.pixels());
}

}  // namespace pimo_bench
