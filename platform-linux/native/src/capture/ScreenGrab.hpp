// Frozen pixels of a rectangle of the root window, taken in one request, so every display in it
// shows the same instant: through a shared-memory segment (MIT-SHM) when the server can reach the
// module's memory, else with a plain GetImage. Segments are kept per connection for reuse.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

// How the server lays out one pixel: a whole number of bytes, in the server's byte order, with
// a bit mask per colour.
struct PixelFormat {
    int bitsPerPixel = 32;
    bool mostSignificantFirst = false;
    unsigned long redMask = 0xff0000;
    unsigned long greenMask = 0x00ff00;
    unsigned long blueMask = 0x0000ff;
    bool operator==(const PixelFormat&) const = default;
};

// The grabbed pixels; changed only by whoever grabbed them, before they are shared by the frames
// cut from them (a recording paints its own windows out in place).
struct ScreenPixels {
    std::uint8_t* data = nullptr;
    std::intptr_t bytesPerLine = 0;
    int width = 0;
    int height = 0;
    PixelFormat format;
    // Keeps `data` alive: a shared-memory segment or memory of `allocateRows`, which have room
    // after the last row for libswscale's reads.
    std::shared_ptr<const void> owner;
};

// Grabs `area` (root pixels, inside the root window). Fails with the text of the X11 call.
std::expected<std::shared_ptr<ScreenPixels>, std::string> grabRoot(x11::Connection& connection,
                                                                   const PixelRect& area);

// The same with a plain GetImage, the way without shared memory.
std::expected<std::shared_ptr<ScreenPixels>, std::string> grabRootPlain(x11::Connection& connection,
                                                                        const PixelRect& area);

// Grabs `area` of `drawable` (a window or pixmap in its own coordinates, of `depth` bits, 0 for
// the root's), the same two ways.
std::expected<std::shared_ptr<ScreenPixels>, std::string> grabDrawable(x11::Connection& connection,
                                                                       Drawable drawable,
                                                                       const PixelRect& area,
                                                                       int depth);
std::expected<std::shared_ptr<ScreenPixels>, std::string> grabPlain(x11::Connection& connection,
                                                                    Drawable drawable,
                                                                    const PixelRect& area);

// Makes sure a shared-memory segment for `area` waits on the connection for the next grab, its
// pages already in place in the server's mapping and in ours: the segment is grabbed into once.
void prepareSegment(x11::Connection& connection, const PixelRect& area);

}  // namespace pimo_capture_native
