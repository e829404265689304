#include "platform-linux/native/src/recording/RecordingOwnWindows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/x11/OwnWindows.hpp"
#include "platform-linux/native/src/x11/XWindows.hpp"

namespace pimo_capture_native {

namespace {

// A window over `area` that takes no input, is left out by compositing managers (opacity 0) and
// has the root's background (ParentRelative), which the server paints into its pixmap when it is
// mapped. Its pixmap is only read: redirected by hand, the server never draws it on the root.
Window makeBackdrop(x11::Connection& connection, const PixelRect& area) {
    Display* display = connection.display();
    auto errors = connection.errorCount();
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    Window window =
        XCreateWindow(display, connection.root(), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWOverrideRedirect, &attributes);
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    unsigned long transparent = 0;
    XChangeProperty(display, window, connection.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&transparent), 1);
    // Ours also to a reader without the X-Resource extension.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, connection.atom("_NET_WM_PID"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XStoreName(display, window, "Pimo Capture recording backdrop");
    if (!connection.syncedWithoutErrors(errors)) {
        XDestroyWindow(display, window);
        XSync(display, False);
        return None;
    }
    // Refused while a compositing manager redirects by hand: it then draws nothing at opacity 0.
    XCompositeRedirectWindow(display, window, CompositeRedirectManual);
    XLowerWindow(display, window);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

}  // namespace

std::expected<OwnWindowEraser, std::string> OwnWindowEraser::start(x11::Connection& connection,
                                                                   const PixelRect& area) {
    Display* display = connection.display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(display, &event, &error) ||
        !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2))
        return std::unexpected(std::string(kCannotExcludeOwnWindows));
    OwnWindowEraser eraser;
    std::string manager = "_NET_WM_CM_S" + std::to_string(connection.screen());
    if (XGetSelectionOwner(display, connection.atom(manager.c_str())) == None) {
        XCompositeRedirectSubwindows(display, connection.root(), CompositeRedirectAutomatic);
        eraser.redirected_ = true;
    }
    if (!area.empty()) {
        eraser.backdrop_ = makeBackdrop(connection, area);
        eraser.backdropArea_ = area;
    }
    XSync(display, False);
    return eraser;
}

void OwnWindowEraser::stop(x11::Connection& connection) {
    if (backdrop_ != None)
        XDestroyWindow(connection.display(), backdrop_);
    backdrop_ = None;
    if (redirected_)
        XCompositeUnredirectSubwindows(connection.display(), connection.root(),
                                       CompositeRedirectAutomatic);
    redirected_ = false;
}

std::shared_ptr<const ScreenPixels> OwnWindowEraser::background(x11::Connection& connection,
                                                                const PixelRect& area) const {
    if (backdrop_ == None || area.intersection(backdropArea_) != area)
        return nullptr;
    Display* display = connection.display();
    Pixmap pixmap = XCompositeNameWindowPixmap(display, backdrop_);
    // What lies under a hole comes through the connection: the shared-memory segment is the
    // frame's meanwhile, and a fresh one for each hole of each frame costs its page faults.
    auto grabbed =
        grabPlain(connection, pixmap,
                  {area.x - backdropArea_.x, area.y - backdropArea_.y, area.width, area.height});
    XFreePixmap(display, pixmap);
    return grabbed ? *grabbed : nullptr;
}

std::shared_ptr<std::uint8_t[]> OwnWindowEraser::copyOf(const ScreenPixels& pixels) {
    if (!copies_ || copies_->width() != pixels.width || copies_->height() != pixels.height)
        copies_ = std::make_unique<PicturePool>(AV_PIX_FMT_BGRA, pixels.width, pixels.height);
    auto copy = copies_->pixels();
    if (copy == nullptr)
        return nullptr;
    copyLine_ = copies_->stride();
    const auto rowBytes = static_cast<std::size_t>(pixels.width) * 4;
    if (copyLine_ == pixels.bytesPerLine) {
        std::memcpy(copy.get(), pixels.data,
                    static_cast<std::size_t>(copyLine_) * static_cast<std::size_t>(pixels.height));
        return copy;
    }
    for (int row = 0; row < pixels.height; ++row)
        std::memcpy(copy.get() + row * copyLine_, pixels.data + row * pixels.bytesPerLine,
                    rowBytes);
    return copy;
}

std::shared_ptr<const ScreenPixels> OwnWindowEraser::erase(
    x11::Connection& connection, const PixelRect& area,
    std::shared_ptr<const ScreenPixels> pixels) {
    if (pixels->format.bitsPerPixel != 32)
        return pixels;
    auto own = OwnWindows::read(connection);
    auto ours = ownTopLevels(connection, own);
    if (!ours)
        return pixels;
    std::vector<PixelRect> holes;
    std::set<Window> ourFrames;
    for (const auto& top : *ours) {
        ourFrames.insert(top.frame);
        auto hole = top.bounds.intersection(area);
        if (!hole.empty())
            holes.push_back(hole);
    }
    if (holes.empty())
        return pixels;
    auto frames = x11::children(connection, connection.root());
    if (!frames)
        return pixels;

    auto copy = copyOf(*pixels);
    if (copy == nullptr)
        return pixels;
    auto paint = [&](const PixelRect& part, const std::uint8_t* source, std::intptr_t sourceLine) {
        for (int row = 0; row < part.height; ++row) {
            std::uint8_t* target =
                copy.get() + (part.y - area.y + row) * copyLine_ + (part.x - area.x) * 4;
            if (source)
                std::memcpy(target, source + row * sourceLine,
                            static_cast<std::size_t>(part.width) * 4);
            else
                std::memset(target, 0, static_cast<std::size_t>(part.width) * 4);
        }
    };
    Display* display = connection.display();
    for (const auto& hole : holes) {
        auto root = background(connection, hole);
        if (root && root->format == pixels->format)
            paint(hole, root->data, root->bytesPerLine);
        else
            paint(hole, nullptr, 0);
        for (Window frame : *frames) {
            if (ourFrames.contains(frame) || frame == backdrop_)
                continue;
            auto seen = x11::attributes(connection, frame);
            if (!seen || !seen->viewable)
                continue;
            auto part = seen->outer.intersection(hole);
            if (part.empty())
                continue;
            Pixmap pixmap = XCompositeNameWindowPixmap(display, frame);
            auto grabbed = grabPlain(
                connection, pixmap,
                {part.x - seen->outer.x, part.y - seen->outer.y, part.width, part.height});
            XFreePixmap(display, pixmap);
            if (!grabbed || (*grabbed)->format != pixels->format ||
                (*grabbed)->width != part.width || (*grabbed)->height != part.height)
                continue;
            paint(part, (*grabbed)->data, (*grabbed)->bytesPerLine);
        }
    }
    auto erased = std::make_shared<ScreenPixels>(*pixels);
    erased->data = copy.get();
    erased->bytesPerLine = copyLine_;
    erased->owner = copy;
    return erased;
}

}  // namespace pimo_capture_native
