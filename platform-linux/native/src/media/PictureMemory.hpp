// Memory of the pictures that libswscale and FFmpeg's other vector code fill or read. Those
// routines work in whole SIMD blocks, past the last pixel of a row and of the last row, so every
// picture they touch is laid out here: lines aligned as av_frame_get_buffer aligns them, and
// FFmpeg's padding after each plane. Memory laid out elsewhere (a caller's rows) is filled through
// a scratch picture.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"

struct AVBufferPool;
struct SwsContext;

namespace pimo_capture_native {

// Where each plane of a picture lies in one block of memory, and how big the block is.
struct PictureLayout {
    // Every line starts on this many bytes, as FFmpeg's widest vector unit wants it.
    static constexpr int alignment = 64;
    // Bytes after each plane that a vector unit may write or read (AV_INPUT_BUFFER_PADDING_SIZE).
    static constexpr std::size_t padding = 64;

    std::array<int, 4> linesize{};
    std::array<std::size_t, 4> offset{};
    std::size_t bytes = 0;

    // Absent for a side that is not positive or too large, or a format libavutil does not know.
    static std::optional<PictureLayout> of(AVPixelFormat format, int width, int height);
};

struct PictureMemoryRelease {
    void operator()(std::uint8_t* memory) const;
};
// A block of `PictureLayout::bytes`, aligned to `PictureLayout::alignment`.
using PictureMemory = std::unique_ptr<std::uint8_t, PictureMemoryRelease>;
// Null when memory ran out.
PictureMemory allocatePictureMemory(const PictureLayout& layout);

// The bytes of `height` rows of `stride` bytes laid out elsewhere (a grab of the screen) that
// libswscale reads, with the padding after them; 0 when the size is refused.
std::size_t rowsBytes(std::size_t stride, int height);
// Memory of that many bytes, aligned; null when the size is refused or memory ran out.
std::shared_ptr<std::uint8_t[]> allocateRows(std::size_t stride, int height);

// A writable frame of `format` over laid-out memory; null when the size is refused or memory ran
// out. The pixels are left as they were.
FramePtr allocatePicture(AVPixelFormat format, int width, int height);

// A cairo image (ARGB32 or RGB24) over laid-out memory; null when the size is refused or memory
// ran out. The pixels are left as they were.
LayerImage allocateImage(cairo_format_t format, int width, int height);
// A cairo ARGB32 image over `pixels`, laid out as `PictureLayout::of(AV_PIX_FMT_BGRA, width,
// height)` says, which it keeps alive; null when `stride` is not that layout's.
LayerImage imageOver(std::shared_ptr<std::uint8_t[]> pixels, int width, int height, int stride);
// Whether `surface` is one of the above or of a `PicturePool`, which libswscale may fill directly.
bool isLaidOut(cairo_surface_t* surface);

// Laid-out pictures of one format and size whose memory is used again: a picture let go by its
// last holder, on any thread, serves a later one, so a stream of pictures does not fault in (and
// have the kernel zero) fresh pages for each. Thread-safe.
class PicturePool {
  public:
    PicturePool(AVPixelFormat format, int width, int height);
    // The pictures still held stay valid; their memory goes when they do.
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    AVPixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes a line of the first plane.
    int stride() const { return layout_ ? layout_->linesize[0] : 0; }

    // A writable frame, its pixels left as they were; null when the size is refused or memory ran
    // out.
    FramePtr picture() const;
    // The pixels of a one-plane picture, kept as long as the pointer; null as above.
    std::shared_ptr<std::uint8_t[]> pixels() const;
    // A cairo image (ARGB32 or RGB24) of a BGRA pool; null as above or for another format.
    LayerImage image(cairo_format_t format) const;

  private:
    AVPixelFormat format_;
    int width_;
    int height_;
    std::optional<PictureLayout> layout_;
    AVBufferPool* pool_ = nullptr;
};

// Runs `scaler` (made for `source`'s size and format, and for `format` at `width` × `height`) on
// `source` into the rows at `pixels`, `stride` bytes apart: directly when `laidOut` says they are
// laid out here, else through a scratch picture copied out row by row. False when the library
// refuses the picture or memory ran out.
bool scalePicture(SwsContext* scaler, const AVFrame& source, AVPixelFormat format, int width,
                  int height, std::uint8_t* pixels, int stride, bool laidOut);

}  // namespace pimo_capture_native
