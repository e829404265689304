// The frozen screen kept on the X server as well: a pixmap the grab is read from, so that the
// overlay windows draw the picture with copies inside the server instead of sending its pixels
// to it again on every paint.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

// A pixmap of the root's depth; freed, through a connection of the module, when the last holder
// lets it go. Any thread may let it go.
class ServerPicture {
  public:
    ServerPicture(Pixmap pixmap, int width, int height, std::string displayName)
        : pixmap_(pixmap), width_(width), height_(height), displayName_(std::move(displayName)) {}
    ~ServerPicture();
    ServerPicture(const ServerPicture&) = delete;
    ServerPicture& operator=(const ServerPicture&) = delete;

    Pixmap pixmap() const { return pixmap_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    Pixmap pixmap_;
    int width_;
    int height_;
    // The server it lives on: a connection to another one must not free its id.
    std::string displayName_;
};

// A frozen frame's picture kept on the server, and where the frame lies in it.
struct ServerFrame {
    std::shared_ptr<const ServerPicture> picture;
    PixelRect area;
};

// Copies `area` of the root window, as it shows now, into a new pixmap; null when the server
// refuses (out of memory).
std::shared_ptr<const ServerPicture> copyRoot(x11::Connection& connection, const PixelRect& area);

}  // namespace pimo_capture_native
