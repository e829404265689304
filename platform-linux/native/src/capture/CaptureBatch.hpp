// One screenshot of all displays as the core reads it out: a frozen frame per display, cut from
// one grab of the screen, converted on request into packed RGBA in the caller's memory, and
// released by the caller once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureError.hpp"
#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/capture/ServerPicture.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

// One display's frame: its part of the grabbed pixels.
struct CapturedDisplay {
    std::uint32_t id = 0;
    std::shared_ptr<const ScreenPixels> pixels;
    // The display's area within `pixels` (not within the root window).
    PixelRect area;
    // The same pixels on the server, at the same place; null when they are not kept there.
    std::shared_ptr<const ServerPicture> serverPicture;
};

// Converts the frame into `destination`: rows top to bottom, each pixel red, green, blue, alpha
// in memory order, alpha 255 (the screen is opaque). Fails with `unsupportedPixelFormat` when
// `length` is not exactly width × height × 4 or the server's pixel format is one this module
// cannot read.
std::expected<void, CaptureError> renderRGBA(const CapturedDisplay& frame,
                                             std::uint8_t* destination, std::intptr_t length);

}  // namespace pimo_capture_native

// The C type behind the bridge's opaque batch pointer: never changed once made, so any thread may
// read it; `vq_capture_free` ends it, and its pixels go with the last frame that shares them.
struct vq_capture_batch final {
    static vq_capture_batch* retained(std::vector<pimo_capture_native::CapturedDisplay> displays) {
        return new vq_capture_batch{std::move(displays)};
    }
    const std::vector<pimo_capture_native::CapturedDisplay> displays;
};

// A frame's picture on the server and where the frame lies in it, held for an overlay's backdrop.
struct vq_server_picture final {
    const pimo_capture_native::ServerFrame frame;
};
