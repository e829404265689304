#include "platform-linux/native/src/recording/RecordingOwnWindows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
    // Selected before the layout is first read, so that no change after that read goes unreported.
    XSelectInput(display, connection.root(), SubstructureNotifyMask | PropertyChangeMask);
    for (const char* name : {"_NET_CLIENT_LIST", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_PID",
                             "_NET_WM_WINDOW_OPACITY", "WM_STATE"})
        eraser.layoutProperties_.push_back(connection.atom(name));
    XSync(display, False);
    return eraser;
}

void OwnWindowEraser::notice(const XEvent& event) {
    switch (event.type) {
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case DestroyNotify:
        case ReparentNotify:
        case CirculateNotify:
        case GravityNotify:
            layout_.reset();
            break;
        case PropertyNotify:
            if (std::ranges::find(layoutProperties_, event.xproperty.atom) !=
                layoutProperties_.end())
                layout_.reset();
            break;
        default:
            break;
    }
}

void OwnWindowEraser::watch(x11::Connection& connection, Window window, long mask) {
    if (watched_.insert(window).second)
        XSelectInput(connection.display(), window, mask);
}

const OwnWindowEraser::Layout* OwnWindowEraser::layout(x11::Connection& connection) {
    // The changes the server reported before the frame was grabbed wait in the queue by now.
    XEvent event;
    while (XCheckIfEvent(
        connection.display(), &event,
        [](Display*, XEvent* queued, XPointer) -> Bool {
            return queued->type == PropertyNotify ||
                   (queued->type >= CreateNotify && queued->type <= CirculateNotify);
        },
        nullptr))
        notice(event);
    if (layout_)
        return &*layout_;
    auto own = OwnWindows::read(connection);
    auto held = ownFrames(connection, own);
    if (!held)
        return nullptr;
    // Our windows' own properties and a client's map inside its manager's frame change which of
    // them show without a change among the root's children.
    for (const auto& top : *held) {
        watch(connection, top.frame, PropertyChangeMask);
        if (top.client != top.frame)
            watch(connection, top.client, PropertyChangeMask | StructureNotifyMask);
    }
    auto ours = shownOf(connection, *held);
    auto frames = x11::children(connection, connection.root());
    if (!ours || !frames)
        return nullptr;
    Layout read{std::move(*ours), {}};
    for (Window frame : *frames) {
        if (frame == backdrop_ ||
            std::ranges::any_of(read.ours, [&](const TopLevel& top) { return top.frame == frame; }))
            continue;
        if (auto seen = x11::attributes(connection, frame); seen && seen->viewable)
            read.others.push_back({frame, seen->outer});
    }
    layout_ = std::move(read);
    return &*layout_;
}

void OwnWindowEraser::stop(x11::Connection& connection) {
    XSelectInput(connection.display(), connection.root(), NoEventMask);
    for (Window window : watched_)
        XSelectInput(connection.display(), window, NoEventMask);
    watched_.clear();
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

void OwnWindowEraser::erase(x11::Connection& connection, const PixelRect& area,
                            ScreenPixels& pixels) {
    if (pixels.format.bitsPerPixel != 32)
        return;
    const Layout* known = layout(connection);
    if (!known)
        return;
    std::vector<PixelRect> holes;
    for (const auto& top : known->ours) {
        auto hole = top.bounds.intersection(area);
        if (!hole.empty())
            holes.push_back(hole);
    }

    auto paint = [&](const PixelRect& part, const std::uint8_t* source, std::intptr_t sourceLine) {
        for (int row = 0; row < part.height; ++row) {
            std::uint8_t* target =
                pixels.data + (part.y - area.y + row) * pixels.bytesPerLine + (part.x - area.x) * 4;
            if (source)
                std::memcpy(target, source + row * sourceLine,
                            static_cast<std::size_t>(part.width) * 4);
            else
                std::memset(target, 0, static_cast<std::size_t>(part.width) * 4);
        }
    };
    Display* display = connection.display();
    // Paints `part` of the hole from the window's redirected pixmap; false when it cannot be read.
    auto paintWindow = [&](const Layout::Other& other, const PixelRect& part) {
        Pixmap pixmap = XCompositeNameWindowPixmap(display, other.frame);
        auto grabbed =
            grabPlain(connection, pixmap,
                      {part.x - other.outer.x, part.y - other.outer.y, part.width, part.height});
        XFreePixmap(display, pixmap);
        if (!grabbed || (*grabbed)->format != pixels.format || (*grabbed)->width != part.width ||
            (*grabbed)->height != part.height)
            return false;
        paint(part, (*grabbed)->data, (*grabbed)->bytesPerLine);
        return true;
    };
    for (const auto& hole : holes) {
        std::vector<std::pair<const Layout::Other*, PixelRect>> under;
        for (const auto& other : known->others)
            if (auto part = other.outer.intersection(hole); !part.empty())
                under.emplace_back(&other, part);
        // What lies below a window that covers the whole hole is painted over: not read at all.
        auto covering = std::ranges::find_if(
            under.rbegin(), under.rend(), [&](const auto& layer) { return layer.second == hole; });
        auto first = under.begin();
        if (covering != under.rend() && paintWindow(*covering->first, hole)) {
            first = covering.base();
        } else {
            auto root = background(connection, hole);
            if (root && root->format == pixels.format)
                paint(hole, root->data, root->bytesPerLine);
            else
                paint(hole, nullptr, 0);
        }
        for (auto layer = first; layer != under.end(); ++layer)
            paintWindow(*layer->first, layer->second);
    }
}

}  // namespace pimo_capture_native
