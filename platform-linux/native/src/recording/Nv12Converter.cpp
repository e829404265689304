/*
 * Turns captured 32-bit screen pixels into NV12 frames of one fixed size, reusing the picture
 * memory. convert() takes a picture from the pool, wraps it in a reference-counted frame and fills
 * it, by a direct row conversion when the crop already has the frame's size, else through
 * libswscale, centred on black. The last release of a frame returns its memory to the pool, which
 * the frames co-own and which may therefore outlive the converter. The pool has a lock but the
 * cached scaler has none, so convert() must not run on two threads at once.
 */
#include "platform-linux/native/src/recording/Nv12Converter.hpp"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform-linux/native/src/media/PictureMemory.hpp"

namespace pimo_capture_native {

namespace {

// Rounds down for values from 0 up, 1079 to 1078, because one NV12 chroma sample covers 2 × 2
// pixels.
int even(int value) {
    return value / 2 * 2;
}

// The masks describe a pixel as a number, FFmpeg's names the order of bytes in memory. With red at
// 0xff0000 and the least significant byte first, memory holds blue, green, red, unused: BGR0. Most
// significant first turns that into 0RGB.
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

// Two rows of 32-bit pixels, the channels at bit `redShift`, `greenShift` and `blueShift`, to
// two rows of BT.709 limited-range luma and one of interleaved chroma (each from its 2 × 2 block),
// with 8-bit fixed-point weights. Written for the vectoriser, with a clone for AVX2: a picture
// the size of the frame skips libswscale's scaler, several times slower at that.
// Clang (the fuzz build) clones no templates and has no per-function optimize: plain code there.
#if defined(__clang__)
#define PIMO_NV12_ROWS
#else
#define PIMO_NV12_ROWS                               \
    __attribute__((target_clones("avx2", "default"), \
                   optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
// The outputs are declared __restrict, so they must not overlap one another or the source rows.
// Chroma is written for width / 2 pairs.
template <int redShift, int greenShift, int blueShift>
PIMO_NV12_ROWS void rowsToNv12(const std::uint32_t* top, const std::uint32_t* bottom, int width,
                               std::uint8_t* __restrict lumaTop,
                               std::uint8_t* __restrict lumaBottom,
                               std::uint8_t* __restrict chroma) {
    auto luma = [](std::uint32_t pixel) {
        std::uint32_t red = pixel >> redShift & 255, green = pixel >> greenShift & 255,
                      blue = pixel >> blueShift & 255;
        // The weights add up to 220, which keeps luma in 16 to 235: white gives (220 × 255 + 128)
        // >> 8 = 219, plus 16 is 235, and black gives 16. The 128 rounds to nearest.
        return static_cast<std::uint8_t>(((47 * red + 157 * green + 16 * blue + 128) >> 8) + 16);
    };
    for (int x = 0; x < width; ++x) {
        lumaTop[x] = luma(top[x]);
        lumaBottom[x] = luma(bottom[x]);
    }
    for (int x = 0; x < width / 2; ++x) {
        std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        // Adds one channel over the four pixels without dividing; the shift by 10 below takes out
        // both the 8-bit weights and the 4. The result is signed because the weighted terms can go
        // below zero.
        auto sum = [&](int shift) {
            return static_cast<int>((a >> shift & 255) + (b >> shift & 255) + (c >> shift & 255) +
                                    (d >> shift & 255));
        };
        int red = sum(redShift), green = sum(greenShift), blue = sum(blueShift);
        // Cb first, then Cr, as NV12 interleaves them. Each set of weights adds up to 0, so greys
        // land on 128. Pure blue sums to 1020, and (112 × 1020 + 512) >> 10 = 112 gives a Cb of
        // 240.
        chroma[2 * x] =
            static_cast<std::uint8_t>(128 + ((-26 * red - 86 * green + 112 * blue + 512) >> 10));
        chroma[2 * x + 1] =
            static_cast<std::uint8_t>(128 + ((112 * red - 102 * green - 10 * blue + 512) >> 10));
    }
}

using RowConverter = void (*)(const std::uint32_t*, const std::uint32_t*, int, std::uint8_t*,
                              std::uint8_t*, std::uint8_t*);

// The direct conversion for a layout whose pixels read as 32-bit words on this machine.
RowConverter rowConverterFor(AVPixelFormat layout) {
    // The shifts below assume little-endian words; elsewhere the null result sends convert() to
    // libswscale.
    if constexpr (std::endian::native != std::endian::little)
        return nullptr;
    if (layout == AV_PIX_FMT_BGR0)
        return &rowsToNv12<16, 8, 0>;
    if (layout == AV_PIX_FMT_RGB0)
        return &rowsToNv12<0, 8, 16>;
    return nullptr;
}

}  // namespace

// Frame sides must be at least 2, the lower bound of the clamps below. A smaller picture is
// centred and not enlarged: 640 × 480 in 1920 × 1080 sits at 640, 300.
PixelRect fittedRect(int width, int height, int frameWidth, int frameHeight) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Scaled by the smaller of the two ratios, never above 1, multiplying before dividing.
    long long numerator = 1;
    long long denominator = 1;
    if (width > frameWidth || height > frameHeight) {
        // Compares the two ratios by cross-multiplying, in 64 bits against overflow. For 2560 ×
        // 1600 in 1920 × 1080, 3072000 is above 2764800, so the height decides: scaled by 1080 /
        // 1600 the picture is 1728 × 1080, at x = 96.
        if (static_cast<long long>(frameWidth) * height <=
            static_cast<long long>(frameHeight) * width) {
            numerator = frameWidth;
            denominator = width;
        } else {
            numerator = frameHeight;
            denominator = height;
        }
    }
    int fitWidth =
        std::clamp(even(static_cast<int>(width * numerator / denominator)), 2, frameWidth);
    int fitHeight =
        std::clamp(even(static_cast<int>(height * numerator / denominator)), 2, frameHeight);
    // Even offsets make the picture start on a chroma sample; with an odd margin it sits one pixel
    // off centre.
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

    // Each frame in use holds a share of the pool, so by now all have come back and `free` has
    // their pictures.
    ~Pool() {
        for (auto* data : free)
            av_free(data);
    }

    // Called by FFmpeg when a buffer's last reference goes; `opaque` is the holder that convert()
    // allocated for that buffer.
    static void giveBack(void* opaque, std::uint8_t* data) {
        auto* holder = static_cast<std::shared_ptr<Pool>*>(opaque);
        {
            std::lock_guard lock((*holder)->mutex);
            (*holder)->free.push_back(data);
            --(*holder)->outstanding;
        }
        // Must stay outside the lock's scope: the holder may be the pool's last owner, and
        // deleting it then destroys the mutex.
        delete holder;
    }
};

Nv12Converter::Nv12Converter(int width, int height, std::size_t framesInFlight)
    : width_(width), height_(height), pool_(std::make_shared<Pool>()) {
    pool_->capacity = framesInFlight;
    // A constructor cannot return an error, so a size without a layout is left for convert() to
    // refuse through its check of `bytes`.
    pool_->layout = PictureLayout::of(AV_PIX_FMT_NV12, width, height).value_or(PictureLayout{});
}

Nv12Converter::~Nv12Converter() {
    sws_freeContext(scaler_);
}

// Frames come back on other threads at any moment, but convert() alone takes them, so for the
// converting thread room seen here does not vanish before its next convert().
bool Nv12Converter::hasRoom() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->outstanding < pool_->capacity;
}

std::expected<Nv12Converter::Converted, std::string> Nv12Converter::convert(
    const ScreenPixels& pixels, PixelRect crop) {
    auto layout = layoutOf(pixels.format);
    if (!layout)
        return std::unexpected(std::string("captured image has an unsupported pixel format"));
    // Clipped to the captured image, so the rows read below stay inside its pixels.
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
        // The place is taken under the same lock as the capacity check, before any memory exists,
        // so each failure below has to give it back.
        ++pool_->outstanding;
    }
    // Memory is allocated when no returned picture is waiting, so the pool grows on demand and up
    // to `capacity` pictures.
    if (!data)
        data = allocatePictureMemory(planes).release();
    // FFmpeg keeps a plain pointer, so a shared_ptr on the heap carries the pool's ownership until
    // giveBack() deletes it.
    auto* holder = new std::shared_ptr<Pool>(pool_);
    AVBufferRef* buffer =
        data ? av_buffer_create(data, planes.bytes, &Pool::giveBack, holder, 0) : nullptr;
    FramePtr frame = buffer ? allocateFrame() : nullptr;
    if (!frame) {
        if (buffer)
            av_buffer_unref(&buffer);  // gives `data` back
        else {
            // With no buffer, giveBack() will not run, so the memory, the holder and the count are
            // settled by hand. av_free accepts null.
            av_free(data);
            delete holder;
            std::lock_guard lock(pool_->mutex);
            --pool_->outstanding;
        }
        return std::unexpected(avErrorText(AVERROR(ENOMEM)));
    }
    // From here the frame owns the buffer, so an error return further down also sends the picture
    // back to the pool.
    frame->buf[0] = buffer;
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width_;
    frame->height = height_;
    for (std::size_t p = 0; p < 2; ++p) {
        frame->data[p] = data + planes.offset[p];
        frame->linesize[p] = planes.linesize[p];
    }
    // These tags have to match the weights in rowsToNv12() and the scaler's target settings, or
    // players would show shifted colours.
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;

    PixelRect content = fittedRect(crop.width, crop.height, width_, height_);
    // 4 bytes a pixel holds because layoutOf() admits nothing but 32-bit formats.
    const std::uint8_t* origin = pixels.data + crop.y * pixels.bytesPerLine + crop.x * 4;
    auto rows = rowConverterFor(*layout);
    // The direct way neither scales nor pads, hence the equal sizes; it reads whole 32-bit words,
    // hence the alignment of the start and of the row length.
    if (rows && crop.width == width_ && crop.height == height_ &&
        reinterpret_cast<std::uintptr_t>(origin) % 4 == 0 && pixels.bytesPerLine % 4 == 0) {
        // Two rows a turn, as they share a chroma row: rows 2 and 3 fill luma rows 2 and 3 and
        // chroma row 1.
        for (int row = 0; row < height_; row += 2) {
            const std::uint8_t* top = origin + row * pixels.bytesPerLine;
            rows(reinterpret_cast<const std::uint32_t*>(top),
                 reinterpret_cast<const std::uint32_t*>(top + pixels.bytesPerLine), width_,
                 frame->data[0] + row * planes.linesize[0],
                 frame->data[0] + (row + 1) * planes.linesize[0],
                 frame->data[1] + row / 2 * planes.linesize[1]);
        }
        return Converted{std::move(frame), content};
    }
    // A reused picture still holds an earlier frame, so the borders are painted each time unless
    // the content covers the frame. Luma 16 with chroma 128 is black in limited range.
    if (content != PixelRect{0, 0, width_, height_}) {
        // Black around the picture.
        std::memset(frame->data[0], 16, static_cast<std::size_t>(planes.linesize[0]) * height_);
        std::memset(frame->data[1], 128,
                    static_cast<std::size_t>(planes.linesize[1]) * ((height_ + 1) / 2));
    }
    // Returns the same context while sizes and format stay the same, else frees it and makes
    // another. The result must therefore replace `scaler_`, even when it is null.
    scaler_ = sws_getCachedContext(scaler_, crop.width, crop.height, *layout, content.width,
                                   content.height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (!scaler_)
        return std::unexpected(std::string("the picture cannot be scaled"));
    // Full-range source (1) to limited-range BT.709 target (0), with brightness 0 and contrast and
    // saturation at 1.0 in 16.16 fixed point. Set on each call, as the context may be new.
    sws_setColorspaceDetails(scaler_, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {origin};
    int sourceLines[4] = {static_cast<int>(pixels.bytesPerLine)};
    // Chroma has half the rows, but a Cb and Cr pair takes two bytes for two columns, so x is not
    // halved: content at 640, 300 starts at byte 640 of chroma row 150.
    std::uint8_t* target[4] = {frame->data[0] + content.y * planes.linesize[0] + content.x,
                               frame->data[1] + (content.y / 2) * planes.linesize[1] + content.x};
    int targetLines[4] = {planes.linesize[0], planes.linesize[1]};
    sws_scale(scaler_, source, sourceLines, 0, crop.height, target, targetLines);
    return Converted{std::move(frame), content};
}

}  // namespace pimo_capture_native
