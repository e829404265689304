// Screen pixels to the NV12 frames a recording encodes: the picture goes into the largest
// rectangle of the frame with its aspect (never enlarged), centred on black, in BT.709 limited
// range; libswscale scales it, and one the frame's size is converted directly. Frames come from a
// pool of a fixed size, so the frames still held downstream (queued, encoding, kept as the last
// picture) are bounded.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

// Where a picture of `width` × `height` goes in a frame of `frameWidth` × `frameHeight`: scaled
// down to fit if it must, centred, on even pixels.
PixelRect fittedRect(int width, int height, int frameWidth, int frameHeight);

class Nv12Converter final {
  public:
    Nv12Converter(int width, int height, std::size_t framesInFlight);
    ~Nv12Converter();
    Nv12Converter(const Nv12Converter&) = delete;
    Nv12Converter& operator=(const Nv12Converter&) = delete;

    // Whether a frame is free: fewer than `framesInFlight` are still held elsewhere.
    bool hasRoom() const;

    struct Converted {
        FramePtr frame;
        PixelRect content;  // where the picture lies in the frame
    };
    // Converts `crop` of `pixels` into a new frame; fails on a pixel layout it does not know or
    // when no frame is free.
    std::expected<Converted, std::string> convert(const ScreenPixels& pixels, PixelRect crop);

  private:
    struct Pool;
    int width_;
    int height_;
    std::shared_ptr<Pool> pool_;
    SwsContext* scaler_ = nullptr;  // cached for the last source size and layout
};

}  // namespace pimo_capture_native
