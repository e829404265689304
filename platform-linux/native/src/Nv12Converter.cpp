/*
 * Turns a captured 32-bit screen image into an NV12 frame of one fixed size, shrunk where needed
 * and centred on black. `convert` takes an idle buffer from the pool, or allocates one while fewer
 * than `capacity` are out, wraps it in a reference-counted frame and scales into it. Dropping the
 * last reference runs `giveBack`, which returns the buffer. The pool is shared and locked, so a
 * frame may outlive the converter and be dropped on another thread. `scaler_` has no lock, so
 * calls to `convert` must not overlap.
 */
#include "platform-linux/native/src/Nv12Converter.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform-linux/native/src/PictureMemory.hpp"

namespace pimo_capture_native {

namespace {

int even(int value) {
    return value / 2 * 2;
}

// The masks describe the pixel as a number, while libav names formats by byte order in memory. Red
// in 0xff0000 stored least significant byte first lies as B, G, R, unused, hence BGR0; the other
// byte order gives 0RGB.
std::optional<AVPixelFormat> layoutOf(const PixelFormat& format) {
    if (format.bitsPerPixel != 32)
        return std::nullopt;
    bool redHigh =
        format.redMask == 0xff0000 && format.greenMask == 0xff00 && format.blueMask == 0xff;
    bool redLow =
        format.redMask == 0xff && format.greenMask == 0xff00 && format.blueMask == 0xff0000;
    if (redHigh)
        return format.mostSignificantFirst ? AV_PIX_FMT_0RGB : AV_PIX_FMT_BGR0;
    if (redLow)
        return format.mostSignificantFirst ? AV_PIX_FMT_0BGR : AV_PIX_FMT_RGB0;
    return std::nullopt;
}

}  // namespace

PixelRect fittedRect(int width, int height, int frameWidth, int frameHeight) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Scaled by the smaller of the two ratios, never above 1, multiplying before dividing.
    long long numerator = 1;
    long long denominator = 1;
    if (width > frameWidth || height > frameHeight) {
        // Cross-multiplied to compare the ratios without rounding. For 1920×1200 in 1920×1080,
        // 2304000 exceeds 2073600, so height decides: the scale is 1080/1200 and the result is
        // 1728×1080 at x 96, y 0.
        if (static_cast<long long>(frameWidth) * height <=
            static_cast<long long>(frameHeight) * width) {
            numerator = frameWidth;
            denominator = width;
        } else {
            numerator = frameHeight;
            denominator = height;
        }
    }
    // Sizes and offsets are even because one NV12 chroma sample covers 2×2 pixels. `even` turns 1
    // into 0, which the clamp lifts to 2; the frame's sides must therefore be at least 2.
    int fitWidth =
        std::clamp(even(static_cast<int>(width * numerator / denominator)), 2, frameWidth);
    int fitHeight =
        std::clamp(even(static_cast<int>(height * numerator / denominator)), 2, frameHeight);
    return {even((frameWidth - fitWidth) / 2), even((frameHeight - fitHeight) / 2), fitWidth,
            fitHeight};
}

// NV12 pictures of one size, handed out as frames and taken back when the last reference to a
// frame goes, on whatever thread that is.
struct Nv12Converter::Pool {
    std::size_t capacity = 0;
    PictureLayout layout;
    std::mutex mutex;  // guards `free` and `outstanding`
    std::vector<std::uint8_t*> free;
    std::size_t outstanding = 0;

    // Only idle buffers are left to free here: each one still in a frame holds a reference to the
    // pool through its `holder`.
    ~Pool() {
        for (auto* data : free)
            av_free(data);
    }

    static void giveBack(void* opaque, std::uint8_t* data) {
        auto* holder = static_cast<std::shared_ptr<Pool>*>(opaque);
        {
            std::lock_guard lock((*holder)->mutex);
            (*holder)->free.push_back(data);
            --(*holder)->outstanding;
        }
        // Deleted after the lock is released, since this may be the last reference and would
        // destroy the mutex with the pool.
        delete holder;
    }
};

Nv12Converter::Nv12Converter(int width, int height, std::size_t framesInFlight)
    : width_(width), height_(height), pool_(std::make_shared<Pool>()) {
    pool_->capacity = framesInFlight;
    pool_->layout = PictureLayout::of(AV_PIX_FMT_NV12, width, height).value_or(PictureLayout{});
}

Nv12Converter::~Nv12Converter() {
    sws_freeContext(scaler_);
}

bool Nv12Converter::hasRoom() const {
    // Another thread can return a frame right after this answer, so false may already be out of
    // date.
    std::lock_guard lock(pool_->mutex);
    return pool_->outstanding < pool_->capacity;
}

std::expected<Nv12Converter::Converted, std::string> Nv12Converter::convert(
    const ScreenPixels& pixels, PixelRect crop) {
    auto layout = layoutOf(pixels.format);
    if (!layout)
        return std::unexpected(std::string("captured image has an unsupported pixel format"));
    crop = crop.intersection({0, 0, pixels.width, pixels.height});
    if (crop.empty())
        return std::unexpected(std::string("nothing to capture"));
    const PictureLayout& planes = pool_->layout;
    if (planes.bytes == 0)
        return std::unexpected(std::string("the picture cannot be scaled"));

    std::uint8_t* data = nullptr;
    {
        std::lock_guard lock(pool_->mutex);
        if (pool_->outstanding >= pool_->capacity)
            return std::unexpected(std::string("no frame is free"));
        if (!pool_->free.empty()) {
            data = pool_->free.back();
            pool_->free.pop_back();
        }
        // The slot is claimed before the lock is dropped, so the allocation below runs unlocked
        // without letting the count pass `capacity`. Each failure after this must give the slot
        // back.
        ++pool_->outstanding;
    }
    if (!data)
        data = allocatePictureMemory(planes).release();
    auto* holder = new std::shared_ptr<Pool>(pool_);
    AVBufferRef* buffer =
        data ? av_buffer_create(data, planes.bytes, &Pool::giveBack, holder, 0) : nullptr;
    FramePtr frame = buffer ? allocateFrame() : nullptr;
    // With a buffer made, unreferencing it runs `giveBack`, which settles memory, holder and count
    // together. Without one, nobody has taken these over and each is undone by hand.
    if (!frame) {
        if (buffer)
            av_buffer_unref(&buffer);  // gives `data` back
        else {
            av_free(data);
            delete holder;
            std::lock_guard lock(pool_->mutex);
            --pool_->outstanding;
        }
        return std::unexpected(avErrorText(AVERROR(ENOMEM)));
    }
    // The frame owns the buffer from here on, so the later error return needs no clean-up of its
    // own.
    frame->buf[0] = buffer;
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width_;
    frame->height = height_;
    for (std::size_t p = 0; p < 2; ++p) {
        frame->data[p] = data + planes.offset[p];
        frame->linesize[p] = planes.linesize[p];
    }
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;

    PixelRect content = fittedRect(crop.width, crop.height, width_, height_);
    // Pool memory still holds an earlier picture, so bars left unpainted would show it. In limited
    // range 16 is black luma and 128 is neutral chroma.
    if (content != PixelRect{0, 0, width_, height_}) {
        // Black around the picture.
        std::memset(frame->data[0], 16, static_cast<std::size_t>(planes.linesize[0]) * height_);
        std::memset(frame->data[1], 128,
                    static_cast<std::size_t>(planes.linesize[1]) * ((height_ + 1) / 2));
    }
    // Reuses the context while sizes and formats stay the same and replaces it otherwise, so the
    // old pointer must be overwritten with the result.
    scaler_ = sws_getCachedContext(scaler_, crop.width, crop.height, *layout, content.width,
                                   content.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (!scaler_)
        return std::unexpected(std::string("the picture cannot be scaled"));
    // Full-range RGB in, limited-range BT.709 out, matching the colour tags set on the frame; 1 <<
    // 16 is 1.0 in fixed point, leaving contrast and saturation unchanged.
    sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {pixels.data + crop.y * pixels.bytesPerLine + crop.x * 4};
    int sourceLines[4] = {static_cast<int>(pixels.bytesPerLine)};
    // The chroma plane has half the rows, but each two-byte pair spans two pixels, so the byte
    // offset across equals the luma one: x 96 is pair 48, byte 96. This holds only for even
    // offsets.
    std::uint8_t* target[4] = {frame->data[0] + content.y * planes.linesize[0] + content.x,
                               frame->data[1] + (content.y / 2) * planes.linesize[1] + content.x};
    int targetLines[4] = {planes.linesize[0], planes.linesize[1]};
    sws_scale(scaler_, source, sourceLines, 0, crop.height, target, targetLines);
    return Converted{std::move(frame), content};
}

}  // namespace pimo_capture_native
