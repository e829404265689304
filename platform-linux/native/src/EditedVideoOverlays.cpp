/*
 * Makes cairo images from straight-alpha RGBA blocks and blends them into 4:2:0 frames.
 * overlayFrames() checks each block and stores its place measured up from the picture's bottom
 * edge; blendOverlays() picks the frames that show at a time, and blendOne() turns the place back
 * into rows counted from the top. An overlay therefore lands at its requested y only if the height
 * given to overlayFrames() equals the height of the frame blended into.
 */
#include "platform-linux/native/src/EditedVideoOverlays.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace pimo_capture_native {

namespace {

constexpr const char* kImageMismatch = "An overlay image does not match its size";

// One premultiplied pixel of an overlay as BT.709 limited-range Y'CbCr, itself premultiplied:
// the amount it adds over a background it covers by `alpha` / 255.
struct PremultipliedYuv {
    float y = 0;
    float cb = 0;
    float cr = 0;
    float alpha = 0;  // 0 to 1
};

// The colours come in already multiplied by alpha, so the offsets 16 and 128 are scaled by alpha
// as well. Opaque white gives Y' 235 with both chroma values 128, and a fully transparent pixel
// gives zero throughout.
PremultipliedYuv yuvOf(std::uint32_t argb) {
    float a = static_cast<float>(argb >> 24) / 255.0f;
    float r = static_cast<float>((argb >> 16) & 0xff);
    float g = static_cast<float>((argb >> 8) & 0xff);
    float b = static_cast<float>(argb & 0xff);
    return {16.0f * a + (0.2126f * r + 0.7152f * g + 0.0722f * b) * 219.0f / 255.0f,
            128.0f * a + (-0.114572f * r - 0.385428f * g + 0.5f * b) * 224.0f / 255.0f,
            128.0f * a + (0.5f * r - 0.454153f * g - 0.045847f * b) * 224.0f / 255.0f, a};
}

// Only the background is weighted here, since `above` already carries its alpha. White at half
// alpha over 100: 117.5 + 100 × 0.5 = 167.5, and adding 0.5 before the cast cuts off the fraction
// rounds it to 168.
std::uint8_t over(std::uint8_t below, float above, float alpha) {
    float value = above + static_cast<float>(below) * (1.0f - alpha);
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

void blendOne(AVFrame& frame, const OverlayFrame& overlay) {
    cairo_surface_t* surface = overlay.image.get();
    cairo_surface_flush(surface);
    const auto* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // The extent is measured up from the bottom edge; frame rows run down from the top.
    const auto left = static_cast<std::int64_t>(overlay.extent.x);
    // With a frame 1080 high, an overlay 50 high whose extent starts at 930 has its top at 1080 -
    // 930 - 50 = row 100.
    const auto top = static_cast<std::int64_t>(frame.height) -
                     static_cast<std::int64_t>(overlay.extent.y) - height;
    // Positions outside the image read as transparent. The chroma pass depends on this, because
    // its 2 × 2 blocks can reach past the overlay's edges.
    auto pixel = [&](std::int64_t fx, std::int64_t fy) -> std::uint32_t {
        std::int64_t ix = fx - left;
        std::int64_t iy = fy - top;
        if (ix < 0 || iy < 0 || ix >= width || iy >= height)
            return 0;
        std::uint32_t value = 0;
        std::memcpy(&value, pixels + iy * stride + ix * 4, 4);
        return value;
    };
    // The part of the overlay inside the frame, with x1 and y1 exclusive. An overlay may start at
    // a negative position or lie wholly outside, in which case nothing is drawn.
    const std::int64_t x0 = std::max<std::int64_t>(0, left);
    const std::int64_t y0 = std::max<std::int64_t>(0, top);
    const std::int64_t x1 = std::min<std::int64_t>(frame.width, left + width);
    const std::int64_t y1 = std::min<std::int64_t>(frame.height, top + height);
    if (x0 >= x1 || y0 >= y1)
        return;

    for (std::int64_t fy = y0; fy < y1; ++fy) {
        std::uint8_t* row = frame.data[0] + fy * frame.linesize[0];
        for (std::int64_t fx = x0; fx < x1; ++fx) {
            PremultipliedYuv p = yuvOf(pixel(fx, fy));
            if (p.alpha > 0)
                row[fx] = over(row[fx], p.y, p.alpha);
        }
    }
    // Each chroma sample covers 2 × 2 pixels: it takes their mean.
    for (std::int64_t cy = y0 / 2; cy <= (y1 - 1) / 2; ++cy) {
        std::uint8_t* cbRow = frame.data[1] + cy * frame.linesize[1];
        std::uint8_t* crRow = frame.data[2] + cy * frame.linesize[2];
        // Each block that touches the overlay is visited: luma columns 3 to 6 (x1 = 7) need chroma
        // columns 1 to 3. Rounding x1 itself instead of x1 - 1 would visit one column too many
        // when x1 is even.
        for (std::int64_t cx = x0 / 2; cx <= (x1 - 1) / 2; ++cx) {
            PremultipliedYuv sum;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    PremultipliedYuv p = yuvOf(pixel(cx * 2 + dx, cy * 2 + dy));
                    sum.cb += p.cb;
                    sum.cr += p.cr;
                    sum.alpha += p.alpha;
                }
            }
            if (sum.alpha <= 0)
                continue;
            // The division is by 4 even where some of the pixels are transparent: one opaque pixel
            // in a block gives alpha 0.25, so three quarters of the background's chroma stays.
            cbRow[cx] = over(cbRow[cx], sum.cb / 4, sum.alpha / 4);
            crRow[cx] = over(crRow[cx], sum.cr / 4, sum.alpha / 4);
        }
    }
}

}  // namespace

// Sides of 2 × 3 give 24 bytes. Zero or negative sides, and products that overflow 64 bits, give
// no value.
std::optional<std::size_t> overlayBlockBytes(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        return std::nullopt;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, 4, &bytes))
        return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

std::expected<OverlayFrames, RecordingError> overlayFrames(
    const std::vector<EditedVideoRequest::Overlay>& overlays,
    const std::vector<std::vector<std::uint8_t>>& pixels, std::int64_t videoHeight) {
    if (overlays.size() != pixels.size())
        return std::unexpected(RecordingError("Every overlay needs one image"));
    OverlayFrames frames;
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        const auto& overlay = overlays[i];
        const auto& block = pixels[i];
        auto bytes = overlayBlockBytes(overlay.width, overlay.height);
        std::int64_t bottom = 0;
        // cairo takes sides of 32 bits; the extent must be exact in a double.
        if (!bytes || block.size() != *bytes || overlay.width > 32767 || overlay.height > 32767 ||
            __builtin_sub_overflow(videoHeight, overlay.y, &bottom) ||
            __builtin_sub_overflow(bottom, overlay.height, &bottom) ||
            std::abs(overlay.x) > (std::int64_t{1} << 52) ||
            std::abs(bottom) > (std::int64_t{1} << 52))
            return std::unexpected(RecordingError(kImageMismatch));
        // The casts cannot lose anything, as both sides were checked to lie between 1 and 32767.
        const int width = static_cast<int>(overlay.width);
        const int height = static_cast<int>(overlay.height);
        LayerImage image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                         cairo_surface_destroy);
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
            return std::unexpected(RecordingError(kImageMismatch));
        cairo_surface_flush(image.get());
        unsigned char* data = cairo_image_surface_get_data(image.get());
        const int stride = cairo_image_surface_get_stride(image.get());
        for (int y = 0; y < height; ++y) {
            // The block's rows follow each other without gaps, while cairo may pad its rows, so
            // input and output advance by different steps.
            const std::uint8_t* in = block.data() + static_cast<std::size_t>(y) * width * 4;
            auto* out =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x, in += 4) {
                std::uint32_t a = in[3];
                // Rounds to the nearest whole value: 200 at alpha 128 becomes (25600 + 127) / 255
                // = 100. Alpha 255 leaves the colour unchanged, and no result exceeds alpha, as
                // premultiplied pixels require.
                auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                // Packed as a native 32-bit word with alpha on top, the layout that yuvOf() takes
                // apart again.
                out[x] = (a << 24) | (premultiply(in[0]) << 16) | (premultiply(in[1]) << 8) |
                         premultiply(in[2]);
            }
        }
        cairo_surface_mark_dirty(image.get());
        auto frame = std::make_shared<OverlayFrame>();
        frame->image = std::move(image);
        frame->extent = {static_cast<double>(overlay.x), static_cast<double>(bottom),
                         static_cast<double>(width), static_cast<double>(height)};
        for (const auto& range : overlay.ranges)
            frame->ranges.push_back(range.time());
        frames.push_back(std::move(frame));
    }
    return frames;
}

void blendOverlays(AVFrame& frame, const OverlayFrames& overlays, const MediaTime& time) {
    for (const auto& overlay : overlays) {
        if (overlay->shows(time))
            blendOne(frame, *overlay);
    }
}

}  // namespace pimo_capture_native
