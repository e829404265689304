// The converting stage of a movie's reading: libswscale turns a decoded picture (YUV with its own
// matrix and range, or RGB) into premultiplied BGRA rows, the pixels cairo draws with.
#pragma once

#include <cairo.h>

#include <expected>
#include <memory>

#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"

struct AVFrame;
struct SwsContext;

namespace pimo_capture_native {

class BgraConverter {
  public:
    BgraConverter() = default;
    ~BgraConverter();
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;

    // Scales `frame` to fill `target`, an ARGB32 cairo image.
    std::expected<void, RecordingError> convert(const AVFrame& frame, cairo_surface_t* target);
    // `frame` at its own size, or scaled to `width` × `height`, as a new cairo image.
    std::expected<LayerImage, RecordingError> image(const AVFrame& frame);
    std::expected<LayerImage, RecordingError> image(const AVFrame& frame, int width, int height);

  private:
    SwsContext* scaler_ = nullptr;         // cached for the last source and destination
    std::unique_ptr<PicturePool> images_;  // of the last size `image` made
    int matrix_ = -1;                      // the colour details `scaler_` was given
    int fullRange_ = -1;
};

}  // namespace pimo_capture_native
