/*
 * Copies part of the X root window into a pixmap on the server and frees it with its last holder.
 * `copyRoot` sends its requests first and then checks once whether any failed; the destructor asks
 * for a connection of its own, as it may run much later and on another thread.
 */
#include "platform-linux/native/src/capture/ServerPicture.hpp"

namespace pimo_capture_native {

ServerPicture::~ServerPicture() {
    auto lease = x11::connect();
    if (!lease || (*lease)->lost() || (*lease)->name() != displayName_)
        return;  // the server is gone, and the pixmap with it
    XFreePixmap((*lease)->display(), pixmap_);
    // Nothing here waits for the server, so without a flush the request could linger in the output
    // buffer.
    XFlush((*lease)->display());
}

std::shared_ptr<const ServerPicture> copyRoot(x11::Connection& connection, const PixelRect& area) {
    if (area.empty())
        return nullptr;
    Display* display = connection.display();
    auto errors = connection.errorCount();
    Pixmap pixmap = XCreatePixmap(display, connection.root(), static_cast<unsigned>(area.width),
                                  static_cast<unsigned>(area.height),
                                  DefaultDepth(display, connection.screen()));
    XGCValues values{};
    // The root's own pixels hold only its background: the windows on it are copied too.
    values.subwindow_mode = IncludeInferiors;
    // Otherwise the copy would make the server send exposure events.
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, pixmap, GCSubwindowMode | GCGraphicsExposures, &values);
    XCopyArea(display, connection.root(), pixmap, gc, area.x, area.y,
              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 0, 0);
    XFreeGC(display, gc);
    // XCreatePixmap returns an id even when the server refuses the memory; the error only shows
    // after a sync.
    if (!connection.syncedWithoutErrors(errors)) {
        if (!connection.lost()) {
            XFreePixmap(display, pixmap);
            XFlush(display);
        }
        return nullptr;
    }
    return std::make_shared<const ServerPicture>(pixmap, area.width, area.height,
                                                 connection.name());
}

}  // namespace pimo_capture_native
