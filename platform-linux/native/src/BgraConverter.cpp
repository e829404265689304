/*
 * Converts decoded video pictures to BGRA with libswscale, either into the caller's memory or into
 * a new cairo image. Both forms of image() end in convert(), which keeps one scaler between calls
 * along with the matrix and range last set on it. Each call may replace that state and nothing
 * locks it, so two threads must not use one converter at once.
 */
#include "platform-linux/native/src/BgraConverter.hpp"

#include <cairo.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace pimo_capture_native {

namespace {

// The matrix the picture was coded with; an untagged picture is taken as HD or SD by its height.
int colourspace(const AVFrame& frame) {
    switch (frame.colorspace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            // An untagged 1280 × 720 picture is read as BT.709 and a 640 × 480 one as BT.601. Tags
            // not listed above take this path too.
            return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The YUVJ formats mean full range by themselves, so they count even when the frame's range field
// is unset.
bool isFullRange(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    return frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

}  // namespace

BgraConverter::~BgraConverter() {
    sws_freeContext(scaler_);
}

std::expected<void, RecordingError> BgraConverter::convert(const AVFrame& frame,
                                                           std::uint8_t* pixels, int stride,
                                                           int width, int height) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0 ||
        av_pix_fmt_desc_get(format) == nullptr)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    SwsContext* previous = scaler_;
    // The context is reused while sizes and format stay the same; otherwise the old one is freed
    // here and must not be used again. On failure the member becomes null, which the next call and
    // the destructor both accept.
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, format, width, height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    const int matrix = colourspace(frame);
    const int fullRange = isFullRange(frame) ? 1 : 0;
    // Setting the colour details rebuilds the scaler's tables: only when they change.
    if (scaler_ != previous || matrix != matrix_ || fullRange != fullRange_) {
        // Output is full-range RGB; only the source's range and matrix vary.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(matrix), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        matrix_ = matrix;
        fullRange_ = fullRange;
    }
    // BGRA is packed into a single plane, so only the first pointer and stride are used.
    std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    // The return value is the number of rows written: anything but the full height means the
    // picture is incomplete.
    if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) != height)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    // Opaque pictures: BGRA with alpha 255 is already premultiplied.
    return {};
}

std::expected<LayerImage, RecordingError> BgraConverter::image(const AVFrame& frame) {
    return image(frame, frame.width, frame.height);
}

std::expected<LayerImage, RecordingError> BgraConverter::image(const AVFrame& frame, int width,
                                                               int height) {
    if (width <= 0 || height <= 0)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    // Cairo's ARGB32 is a 32-bit word in native byte order, which on a little-endian machine lies
    // in memory as B, G, R, A, the order the scaler writes.
    LayerImage surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                       cairo_surface_destroy);
    // Cairo reports a failed creation through the surface's status, not through a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    // Writing to the pixels behind cairo's back needs a flush before and a mark-dirty after, or
    // cairo may go on using stale contents.
    cairo_surface_flush(surface.get());
    auto converted = convert(frame, cairo_image_surface_get_data(surface.get()),
                             cairo_image_surface_get_stride(surface.get()), width, height);
    if (!converted)
        return std::unexpected(std::move(converted.error()));
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace pimo_capture_native
