/*
 * Prepares overlay images once so that drawing them into many frames is cheap. overlayFrames
 * checks each RGBA block and turns it into a premultiplied cairo image whose extent is measured
 * from the picture's bottom edge. The OverlayBlender constructor flips that extent back to rows
 * from the top, clips it and converts the pixels to fixed-point luma and chroma planes. blend then
 * needs just integer arithmetic on the frame's three planes.
 */
#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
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

// The channels are already multiplied by alpha, so only the offsets 16 and 128 still need it.
// Half-covering white, 0x80808080, has a = 128 / 255 and gives y = 8.03 + 109.93 = 117.96, which
// is 235 × a.
PremultipliedYuv yuvOf(std::uint32_t argb) {
    float a = static_cast<float>(argb >> 24) / 255.0f;
    float r = static_cast<float>((argb >> 16) & 0xff);
    float g = static_cast<float>((argb >> 8) & 0xff);
    float b = static_cast<float>(argb & 0xff);
    return {16.0f * a + (0.2126f * r + 0.7152f * g + 0.0722f * b) * 219.0f / 255.0f,
            128.0f * a + (-0.114572f * r - 0.385428f * g + 0.5f * b) * 224.0f / 255.0f,
            128.0f * a + (0.5f * r - 0.454153f * g - 0.045847f * b) * 224.0f / 255.0f, a};
}

// A value of 0 to 255 in units of 1/256.
std::uint16_t fixed(float value) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, 255.0f) * 256.0f));
}

// A fraction of 0 to 1 in units of 1/256.
std::uint16_t fraction(float value) {
    // 1 becomes 256, not 255, so that a full `keep` leaves the pixel below exactly as it was.
    return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 256.0f));
}

// `above` and `keep` over 256: what a premultiplied pixel leaves of the one below and adds to it.
void blendRow(std::uint8_t* row, const std::uint16_t* above, const std::uint16_t* keep, int from,
              int to) {
    for (int x = from; x < to; ++x) {
        // Adding 128 rounds the shift to the nearest value. Half-covering white (above 30198, keep
        // 127) over black at 16 gives 30198 + 2032 + 128 = 32358, and 32358 >> 8 = 126.
        const std::uint32_t value = above[x] + std::uint32_t{row[x]} * keep[x] + 128;
        row[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(value >> 8, 255));
    }
}

}  // namespace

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
        // The gap between the bottom edges of picture and image: videoHeight 1080, y 100 and
        // height 200 give 1080 - 100 - 200 = 780. It is negative when the overlay hangs below the
        // picture.
        std::int64_t bottom = 0;
        // cairo takes sides of 32 bits; the extent must be exact in a double.
        if (!bytes || block.size() != *bytes || overlay.width > 32767 || overlay.height > 32767 ||
            __builtin_sub_overflow(videoHeight, overlay.y, &bottom) ||
            __builtin_sub_overflow(bottom, overlay.height, &bottom) ||
            std::abs(overlay.x) > (std::int64_t{1} << 52) ||
            std::abs(bottom) > (std::int64_t{1} << 52))
            return std::unexpected(RecordingError(kImageMismatch));
        const int width = static_cast<int>(overlay.width);
        const int height = static_cast<int>(overlay.height);
        // The deleter is attached before the status is read: cairo hands back a surface object
        // even when creation fails, and that one must be destroyed too.
        LayerImage image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                         cairo_surface_destroy);
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
            return std::unexpected(RecordingError(kImageMismatch));
        // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards,
        // or it may work from stale contents.
        cairo_surface_flush(image.get());
        unsigned char* data = cairo_image_surface_get_data(image.get());
        const int stride = cairo_image_surface_get_stride(image.get());
        for (int y = 0; y < height; ++y) {
            // The block's rows are packed, while cairo's lie `stride` apart. The cast comes first
            // because 32767 × 32767 × 4 would not fit an int.
            const std::uint8_t* in = block.data() + static_cast<std::size_t>(y) * width * 4;
            auto* out =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x, in += 4) {
                std::uint32_t a = in[3];
                // Adding 127 rounds to the nearest, and a colour never ends above its alpha: with
                // a = 128, c = 200 gives 25727 / 255 = 100 and c = 255 gives 128.
                auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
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

// `width` and `height` must be those of the frames given to blend, which does no bounds check of
// its own and relies on the clipping done here.
OverlayBlender::OverlayBlender(const OverlayFrames& overlays, int width, int height)
    : overlays_(overlays) {
    for (const auto& overlay : overlays_) {
        cairo_surface_t* surface = overlay->image.get();
        cairo_surface_flush(surface);
        const auto* pixels = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const int imageWidth = cairo_image_surface_get_width(surface);
        const int imageHeight = cairo_image_surface_get_height(surface);
        // The extent is measured up from the bottom edge; picture rows run down from the top.
        const auto left = static_cast<std::int64_t>(overlay->extent.x);
        // Undoes the flip of overlayFrames: in a picture 1080 high, an extent at 780 with an image
        // 200 high starts at row 100.
        const auto top =
            std::int64_t{height} - static_cast<std::int64_t>(overlay->extent.y) - imageHeight;
        // Takes picture coordinates and answers transparent outside the image. Chroma needs this:
        // its 2 × 2 blocks start at even positions, so they can reach past an image placed at an
        // odd one.
        auto pixel = [&](std::int64_t fx, std::int64_t fy) {
            const std::int64_t ix = fx - left;
            const std::int64_t iy = fy - top;
            if (ix < 0 || iy < 0 || ix >= imageWidth || iy >= imageHeight)
                return PremultipliedYuv{};
            std::uint32_t value = 0;
            std::memcpy(&value, pixels + iy * stride + ix * 4, 4);
            return yuvOf(value);
        };
        const auto x0 = static_cast<int>(std::max<std::int64_t>(0, left));
        const auto y0 = static_cast<int>(std::max<std::int64_t>(0, top));
        const auto x1 = static_cast<int>(std::min<std::int64_t>(width, left + imageWidth));
        const auto y1 = static_cast<int>(std::min<std::int64_t>(height, top + imageHeight));
        if (x0 >= x1 || y0 >= y1)
            continue;  // wholly outside the picture: it changes nothing

        // A plane from column `from` to `to` and row `first` to `last` (exclusive), each sample
        // the mean of `side` × `side` pixels.
        auto plane = [&](int from, int to, int first, int last, int side, bool chroma) {
            Plane made;
            made.left = from;
            made.top = first;
            made.width = to - from;
            const auto samples = static_cast<std::size_t>(made.width) * (last - first);
            // The starting values, keep 256 and above 0, leave the picture as it is, so samples
            // the loop skips, even inside a span, need no further handling.
            made.keep.assign(samples, 256);
            made.above.assign(samples, 0);
            if (chroma)
                made.aboveRed.assign(samples, 0);
            made.spans.assign(static_cast<std::size_t>(last - first), {0, 0});
            const float count = static_cast<float>(side * side);
            for (int y = first; y < last; ++y) {
                auto& span = made.spans[static_cast<std::size_t>(y - first)];
                // Starts inverted, so that the first drawn sample sets both ends.
                span = {made.width, 0};
                for (int x = from; x < to; ++x) {
                    PremultipliedYuv sum;
                    for (int dy = 0; dy < side; ++dy) {
                        for (int dx = 0; dx < side; ++dx) {
                            const PremultipliedYuv p = pixel(x * side + dx, y * side + dy);
                            sum.y += p.y;
                            sum.cb += p.cb;
                            sum.cr += p.cr;
                            sum.alpha += p.alpha;
                        }
                    }
                    if (sum.alpha <= 0)
                        continue;
                    const auto i = static_cast<std::size_t>(y - first) * made.width + (x - from);
                    // The means are taken over the whole block, empty pixels included. One opaque
                    // white pixel in a chroma block of four gives keep = 0.75 × 256 = 192 and
                    // above = 32 × 256 = 8192; over neutral 128 that blends to (8192 + 24576 +
                    // 128) >> 8 = 128.
                    made.keep[i] = fraction(1.0f - sum.alpha / count);
                    made.above[i] = fixed((chroma ? sum.cb : sum.y) / count);
                    if (chroma)
                        made.aboveRed[i] = fixed(sum.cr / count);
                    span = {std::min(span.first, x - from), std::max(span.second, x - from + 1)};
                }
                if (span.first >= span.second)
                    span = {0, 0};
            }
            return made;
        };
        // Chroma bounds round outwards to whole blocks: luma columns 3 to 8 (exclusive) become
        // chroma columns 1 to 4, which cover pixels 2 to 7.
        Prepared prepared;
        prepared.frame = overlay.get();
        prepared.luma = plane(x0, x1, y0, y1, 1, false);
        // Each chroma sample covers 2 × 2 pixels: it takes their mean.
        prepared.chroma = plane(x0 / 2, (x1 - 1) / 2 + 1, y0 / 2, (y1 - 1) / 2 + 1, 2, true);
        prepared_.push_back(std::move(prepared));
    }
}

// Overlays wholly outside the picture were never prepared, so their ranges do not count here.
bool OverlayBlender::shows(const MediaTime& time) const {
    for (const Prepared& prepared : prepared_) {
        if (prepared.frame->shows(time))
            return true;
    }
    return false;
}

void OverlayBlender::blend(AVFrame& frame, const MediaTime& time) const {
    for (const Prepared& prepared : prepared_) {
        if (!prepared.frame->shows(time))
            continue;
        const Plane& luma = prepared.luma;
        for (std::size_t r = 0; r < luma.spans.size(); ++r) {
            const auto [from, to] = luma.spans[r];
            const std::size_t at = r * static_cast<std::size_t>(luma.width);
            blendRow(frame.data[0] +
                         (luma.top + static_cast<std::ptrdiff_t>(r)) * frame.linesize[0] +
                         luma.left,
                     luma.above.data() + at, luma.keep.data() + at, from, to);
        }
        const Plane& chroma = prepared.chroma;
        for (std::size_t r = 0; r < chroma.spans.size(); ++r) {
            const auto [from, to] = chroma.spans[r];
            const std::size_t at = r * static_cast<std::size_t>(chroma.width);
            const std::ptrdiff_t row = chroma.top + static_cast<std::ptrdiff_t>(r);
            blendRow(frame.data[1] + row * frame.linesize[1] + chroma.left,
                     chroma.above.data() + at, chroma.keep.data() + at, from, to);
            // Cr shares Cb's keep and span, as the coverage is the same for both.
            blendRow(frame.data[2] + row * frame.linesize[2] + chroma.left,
                     chroma.aboveRed.data() + at, chroma.keep.data() + at, from, to);
        }
    }
}

}  // namespace pimo_capture_native
