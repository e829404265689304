/*
 * Turns decoded FFmpeg pictures into BGRA pixels inside cairo ARGB32 images. `image` takes a
 * surface of the wanted size from a pool and passes it to `convert`, which picks the source's
 * matrix and range, brings the scaler up to date and scales straight into the surface's memory.
 * The scaler, the colour details it was last given and the pool are kept between calls, so a run
 * of like pictures reuses them.
 */
#include "platform-linux/native/src/media/BgraConverter.hpp"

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
            // Tags not listed above end here too, RGB among them. A height of 720 already counts
            // as HD, 719 as SD.
            return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The YUVJ formats are full range by definition, so they count even when the picture's range is
// not tagged.
bool isFullRange(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    return frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

}  // namespace

BgraConverter::~BgraConverter() {
    // Accepts null, the state of a converter that has not converted anything.
    sws_freeContext(scaler_);
}

std::expected<void, RecordingError> BgraConverter::convert(const AVFrame& frame,
                                                           cairo_surface_t* target) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const int width = cairo_image_surface_get_width(target);
    const int height = cairo_image_surface_get_height(target);
    // cairo reports a size of 0 for a surface that is not an image, so the size test refuses those
    // as well. A format without a descriptor is unknown to FFmpeg and could not be scaled.
    if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0 ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
        av_pix_fmt_desc_get(format) == nullptr)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    SwsContext* previous = scaler_;
    // Hands back the same context while sizes and format stay the same, else frees it and makes
    // another. The result must replace `scaler_` even when it is null, as the old pointer may be
    // gone by then.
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
    // cairo wants pending drawing finished before its pixels are written directly, and has to be
    // told afterwards that they changed.
    cairo_surface_flush(target);
    const bool scaled = scalePicture(scaler_, frame, AV_PIX_FMT_BGRA, width, height,
                                     cairo_image_surface_get_data(target),
                                     cairo_image_surface_get_stride(target), isLaidOut(target));
    // Comes before the test of `scaled`, since a failed scaling may have written some rows.
    cairo_surface_mark_dirty(target);
    if (!scaled)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    // Opaque pictures: BGRA with alpha 255 is already premultiplied.
    return {};
}

std::expected<LayerImage, RecordingError> BgraConverter::image(const AVFrame& frame) {
    return image(frame, frame.width, frame.height);
}

std::expected<LayerImage, RecordingError> BgraConverter::image(const AVFrame& frame, int width,
                                                               int height) {
    // A pool serves a single size, so callers that alternate between two sizes replace it at every
    // call.
    if (!images_ || images_->width() != width || images_->height() != height)
        images_ = std::make_unique<PicturePool>(AV_PIX_FMT_BGRA, width, height);
    LayerImage surface = images_->image(CAIRO_FORMAT_ARGB32);
    if (!surface)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    if (auto converted = convert(frame, surface.get()); !converted)
        return std::unexpected(std::move(converted.error()));
    return surface;
}

}  // namespace pimo_capture_native
