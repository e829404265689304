/*
 * Lays pictures out in one aligned block and hands that memory out as FFmpeg frames, cairo images
 * or shared pixel rows. PictureLayout::of decides which sizes and formats are accepted; a pool
 * built on a refused one has no buffer pool, so its getters answer null. A pool picture holds a
 * reference to its block, which returns to the pool when that reference is dropped. Images made
 * through surfaceOver carry a private key that isLaidOut looks up, so a caller can tell
 * scalePicture whether to write straight into them.
 */
#include "platform-linux/native/src/media/PictureMemory.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace pimo_capture_native {

namespace {

// A longer side is refused: no picture comes near it, and sizes stay far from overflowing.
constexpr int kMaxSide = 1 << 15;

// Marks the cairo images whose memory is laid out here; its value keeps that memory.
const cairo_user_data_key_t kLaidOut{};

// Rounds up to the next multiple of 64: 5464 becomes 5504, while 5504 stays as it is.
std::size_t aligned(std::size_t value) {
    constexpr auto unit = static_cast<std::size_t>(PictureLayout::alignment);
    return (value + unit - 1) / unit * unit;
}

// Takes over `owner` whether or not it succeeds, so callers must not release it after a null
// result.
LayerImage surfaceOver(std::uint8_t* pixels, cairo_format_t format, int width, int height,
                       int stride, void* owner, cairo_destroy_func_t release) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, format, width, height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kLaidOut, owner, release) != CAIRO_STATUS_SUCCESS) {
        // The key was not attached on this path, so destroying the surface does not run `release`;
        // the call below is the one that frees the owner.
        cairo_surface_destroy(surface);
        release(owner);
        return nullptr;
    }
    return LayerImage(surface, cairo_surface_destroy);
}

}  // namespace

// For 1366 × 768 BGRA a row of 5464 bytes is widened to 5504, the plane takes 5504 × 768 = 4227072
// bytes, and with the padding the block is 4227136 bytes.
std::optional<PictureLayout> PictureLayout::of(AVPixelFormat format, int width, int height) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return std::nullopt;
    PictureLayout layout;
    std::array<std::ptrdiff_t, 4> lines{};
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        const int bytes = av_image_get_linesize(format, width, p);
        if (bytes <= 0)
            return std::nullopt;
        layout.linesize[static_cast<std::size_t>(p)] =
            static_cast<int>(aligned(static_cast<std::size_t>(bytes)));
        lines[static_cast<std::size_t>(p)] = layout.linesize[static_cast<std::size_t>(p)];
    }
    // The sizes are computed from the widened lines, not from the visible row bytes, or the planes
    // would overlap.
    std::array<std::size_t, 4> sizes{};
    if (av_image_fill_plane_sizes(sizes.data(), format, height, lines.data()) < 0)
        return std::nullopt;
    std::size_t at = 0;
    for (int p = 0; p < planes; ++p) {
        layout.offset[static_cast<std::size_t>(p)] = at;
        // Rounding after the padding keeps the next plane's start aligned too. For 1920 × 1080 YUV
        // 4:2:0 in three planes the offsets are 0, 2073664 and 2592128.
        at = aligned(at + sizes[static_cast<std::size_t>(p)] + padding);
    }
    layout.bytes = at;
    return layout;
}

void PictureMemoryRelease::operator()(std::uint8_t* memory) const {
    // Pairs with av_malloc; memory from new or malloc must not be given to this deleter.
    av_free(memory);
}

PictureMemory allocatePictureMemory(const PictureLayout& layout) {
    return PictureMemory(static_cast<std::uint8_t*>(av_malloc(layout.bytes)));
}

// The limits keep the product at or below 2^19 × 2^15 bytes. A stride of 7680 with 1080 rows gives
// 8294400 + 64 = 8294464.
std::size_t rowsBytes(std::size_t stride, int height) {
    constexpr auto maxStride = static_cast<std::size_t>(kMaxSide) * 16;  // 16 bytes a pixel
    if (stride == 0 || stride > maxStride || height <= 0 || height > kMaxSide)
        return 0;
    return stride * static_cast<std::size_t>(height) + PictureLayout::padding;
}

std::shared_ptr<std::uint8_t[]> allocateRows(std::size_t stride, int height) {
    const std::size_t bytes = rowsBytes(stride, height);
    auto* memory = bytes ? static_cast<std::uint8_t*>(av_malloc(bytes)) : nullptr;
    if (memory == nullptr)
        return nullptr;
    return std::shared_ptr<std::uint8_t[]>(memory, PictureMemoryRelease{});
}

FramePtr allocatePicture(AVPixelFormat format, int width, int height) {
    // The pool is a temporary that ends with this statement; the frame's own buffer reference
    // keeps the block alive.
    return PicturePool(format, width, height).picture();
}

LayerImage allocateImage(cairo_format_t format, int width, int height) {
    return PicturePool(AV_PIX_FMT_BGRA, width, height).image(format);
}

// Only the stride is checked against the layout, so the caller must bring a block of at least
// `PictureLayout::bytes`.
LayerImage imageOver(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, int stride) {
    const auto layout = PictureLayout::of(AV_PIX_FMT_BGRA, width, height);
    if (!layout || !pixels || stride != layout->linesize[0])
        return nullptr;
    // Read before the move below empties `pixels`.
    std::uint8_t* rows = pixels.get();
    // Cairo carries a single void pointer, so the shared pointer itself is put on the heap and
    // deleted with the surface.
    auto* owner = new std::shared_ptr<std::uint8_t[]>(std::move(pixels));
    return surfaceOver(
        rows, CAIRO_FORMAT_ARGB32, width, height, layout->linesize[0], owner,
        [](void* held) { delete static_cast<std::shared_ptr<std::uint8_t[]>*>(held); });
}

PicturePool::PicturePool(AVPixelFormat format, int width, int height)
    : format_(format),
      width_(width),
      height_(height),
      layout_(PictureLayout::of(format, width, height)) {
    if (layout_)
        pool_ = av_buffer_pool_init(layout_->bytes, nullptr);
}

PicturePool::~PicturePool() {
    av_buffer_pool_uninit(&pool_);
}

FramePtr PicturePool::picture() const {
    AVBufferRef* buffer = pool_ ? av_buffer_pool_get(pool_) : nullptr;
    FramePtr frame = buffer ? allocateFrame() : nullptr;
    // The buffer may have been taken although the frame failed, so it goes back; av_buffer_unref
    // accepts null.
    if (!frame) {
        av_buffer_unref(&buffer);
        return nullptr;
    }
    // From here the frame owns the reference, and freeing the frame returns the block to the pool.
    frame->buf[0] = buffer;
    frame->format = format_;
    frame->width = width_;
    frame->height = height_;
    // Unused planes have a line size of 0, which ends the loop.
    for (std::size_t p = 0; p < layout_->linesize.size() && layout_->linesize[p] > 0; ++p) {
        frame->data[p] = buffer->data + layout_->offset[p];
        frame->linesize[p] = layout_->linesize[p];
    }
    return frame;
}

std::shared_ptr<std::uint8_t[]> PicturePool::pixels() const {
    AVBufferRef* buffer = pool_ ? av_buffer_pool_get(pool_) : nullptr;
    if (buffer == nullptr)
        return nullptr;
    return std::shared_ptr<std::uint8_t[]>(
        buffer->data, [buffer](std::uint8_t*) mutable { av_buffer_unref(&buffer); });
}

LayerImage PicturePool::image(cairo_format_t format) const {
    // Both accepted cairo formats use four bytes a pixel, so the BGRA layout fits either.
    AVBufferRef* buffer = pool_ && format_ == AV_PIX_FMT_BGRA ? av_buffer_pool_get(pool_) : nullptr;
    if (buffer == nullptr || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
        // A wrong cairo format is noticed only after a buffer was taken, so it has to be returned
        // here.
        av_buffer_unref(&buffer);
        return nullptr;
    }
    return surfaceOver(buffer->data, format, width_, height_, layout_->linesize[0], buffer,
                       [](void* held) {
                           auto* owned = static_cast<AVBufferRef*>(held);
                           av_buffer_unref(&owned);
                       });
}

bool isLaidOut(cairo_surface_t* surface) {
    return surface != nullptr && cairo_surface_get_user_data(surface, &kLaidOut) != nullptr;
}

bool scalePicture(SwsContext* scaler, const AVFrame& source, AVPixelFormat format, int width,
                  int height, std::uint8_t* pixels, int stride, bool laidOut) {
    if (laidOut) {
        // Only the first plane is passed, so the direct path is for one-plane formats.
        std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        return sws_scale(scaler, source.data, source.linesize, 0, source.height, planes, strides) ==
               height;
    }
    FramePtr scratch = allocatePicture(format, width, height);
    const int rowBytes = av_image_get_linesize(format, width, 0);
    // A destination stride shorter than a visible row is refused, since the copied rows would run
    // into each other.
    if (!scratch || rowBytes <= 0 || rowBytes > stride ||
        sws_scale(scaler, source.data, source.linesize, 0, source.height, scratch->data,
                  scratch->linesize) != height)
        return false;
    // Copies only the visible bytes, leaving whatever the caller keeps between its rows untouched.
    // The casts make the row offsets wider than int.
    for (int row = 0; row < height; ++row)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * stride,
                    scratch->data[0] + static_cast<std::ptrdiff_t>(row) * scratch->linesize[0],
                    static_cast<std::size_t>(rowBytes));
    return true;
}

}  // namespace pimo_capture_native
