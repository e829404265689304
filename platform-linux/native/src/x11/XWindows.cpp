/*
 * Answers questions about the X window tree by asking the server on each call, keeping no state of
 * its own. A tree or attribute query that fails becomes an absent value. `clientWindow` treats
 * that as a window without children, so one that closes mid-search ends only its own branch, while
 * `topLevelOf` gives up.
 */
#include "platform-linux/native/src/x11/XWindows.hpp"

#include <X11/Xatom.h>

namespace pimo_capture_native::x11 {

std::optional<std::vector<Window>> children(Connection& connection, Window window) {
    Window root, parent;
    Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(connection.display(), window, &root, &parent, &list, &count))
        return std::nullopt;
    // Without children Xlib leaves the list null and the count 0, which makes an empty vector.
    std::vector<Window> result(list, list + count);
    if (list)
        XFree(list);
    return result;
}

namespace {

bool hasWmState(Connection& connection, Window window) {
    Atom wmState = connection.atom("WM_STATE");
    return !longs(connection, window, wmState, wmState).empty();
}

}  // namespace

Window clientWindow(Connection& connection, Window frame) {
    if (hasWmState(connection, frame))
        return frame;
    std::vector<Window> level = children(connection, frame).value_or(std::vector<Window>{});
    // Every direct child is tried before any grandchild; only the first pass gathers a next level.
    for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window child : level) {
            if (hasWmState(connection, child))
                return child;
            if (depth == 0) {
                auto below = children(connection, child).value_or(std::vector<Window>{});
                next.insert(next.end(), below.begin(), below.end());
            }
        }
        level = std::move(next);
    }
    return frame;
}

std::optional<Window> topLevelOf(Connection& connection, Window window) {
    for (int hops = 0; hops < 16; ++hops) {
        Window root, parent;
        Window* list = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(connection.display(), window, &root, &parent, &list, &count))
            return std::nullopt;
        if (list)
            XFree(list);
        if (parent == root || parent == None)
            return window;
        window = parent;
    }
    return std::nullopt;
}

bool windowManagerRunning(Connection& connection) {
    Atom check = connection.atom("_NET_SUPPORTING_WM_CHECK");
    auto named = firstLong(connection, connection.root(), check, XA_WINDOW);
    if (!named || *named == None)
        return false;
    // A manager that died can leave the root's property behind; the window it names is then gone
    // or no longer names itself.
    auto self = firstLong(connection, *named, check, XA_WINDOW);
    return self && *self == *named;
}

bool fullyTransparent(Connection& connection, Window window) {
    auto opacity =
        firstLong(connection, window, connection.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL);
    // Format-32 values arrive as `unsigned long`, which can be 64 bits wide, so only the low 32
    // are compared.
    return opacity && (*opacity & 0xffffffffu) == 0;
}

std::optional<Attributes> attributes(Connection& connection, Window window) {
    XWindowAttributes read;
    if (!XGetWindowAttributes(connection.display(), window, &read))
        return std::nullopt;
    int border = read.border_width;
    // X reports the size without the border: 100 wide with a border of 2 gives 104.
    return Attributes{{read.x, read.y, read.width + 2 * border, read.height + 2 * border},
                      read.map_state == IsViewable,
                      read.override_redirect != 0};
}

}  // namespace pimo_capture_native::x11
