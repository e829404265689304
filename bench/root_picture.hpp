// A picture shown as the X screen's background, for the benchmarks that grab or cover a desktop:
// the same RGBA picture put at each given origin of the root window, as long as this lives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pimo_bench {

class RootPicture {
  public:
    struct Origin {
        int x = 0;
        int y = 0;
    };

    // `rgba` is `width` × `height`; false from `shown()` when the display could not be reached.
    RootPicture(const std::vector<std::uint8_t>& rgba, int width, int height,
                const std::vector<Origin>& origins)
        : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        const Window root = DefaultRootWindow(display_);
        const int screen = DefaultScreen(display_);
        pixmap_ = XCreatePixmap(display_, root, unsigned(DisplayWidth(display_, screen)),
                                unsigned(DisplayHeight(display_, screen)),
                                unsigned(DefaultDepth(display_, screen)));
        GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
        // Bands of rows: a whole 4K picture is larger than one X request may be.
        constexpr int kBand = 128;
        std::vector<std::uint8_t> band(std::size_t(width) * kBand * 4);
        for (int y0 = 0; y0 < height; y0 += kBand) {
            const int rows = std::min(kBand, height - y0);
            for (std::size_t i = 0; i < std::size_t(width) * rows; ++i) {
                const std::uint8_t* from = &rgba[(std::size_t(y0) * width) * 4 + i * 4];
                std::uint8_t* to = &band[i * 4];
                // The server's 24-bit visual takes blue, green, red and a spare byte.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = 0;
            }
            XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                         reinterpret_cast<char*>(band.data()), unsigned(width),
                                         unsigned(rows), 32, width * 4);
            for (const auto& origin : origins)
                XPutImage(display_, pixmap_, gc, image, 0, 0, origin.x, origin.y + y0,
                          unsigned(width), unsigned(rows));
            image->data = nullptr;  // the band belongs to the vector
            XDestroyImage(image);
        }
        XFreeGC(display_, gc);
        XSetWindowBackgroundPixmap(display_, root, pixmap_);
        XClearWindow(display_, root);
        XSync(display_, False);
    }
    ~RootPicture() {
        if (!display_)
            return;
        XFreePixmap(display_, pixmap_);
        XCloseDisplay(display_);
    }
    RootPicture(const RootPicture&) = delete;
    RootPicture& operator=(const RootPicture&) = delete;

    bool shown() const { return display_ != nullptr; }

  private:
    Display* display_;
    Pixmap pixmap_ = 0;
};

}  // namespace pimo_bench
