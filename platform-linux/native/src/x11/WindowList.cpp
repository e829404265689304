/*
 * Takes a snapshot of the desktop's windows in two stages: X properties are first gathered into
 * plain WindowFacts, then windowRecords filters those and converts them without touching the
 * server. The gathering follows the window manager's stacking list when there is one and otherwise
 * walks the root's children, in both cases from the top down. One leased connection serves the
 * whole pass, and its loss discards the result. Windows may vanish at any moment in between, so
 * each read allows for a missing answer.
 */
#include "platform-linux/native/src/x11/WindowList.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "platform-linux/native/src/support/Utf8.hpp"
#include "platform-linux/native/src/x11/OwnWindows.hpp"
#include "platform-linux/native/src/x11/XWindows.hpp"

namespace pimo_capture_native {

namespace {

constexpr double kMinimumSide = 32;
// The EWMH value of _NET_WM_DESKTOP for a window on all desktops. It is unsigned and 32 bits wide
// to match the values that longs returns.
constexpr unsigned long kAllDesktops = 0xffffffffu;

bool contains(const std::vector<unsigned long>& atoms, Atom atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// The property lists types in order of preference, and the first one recognised decides. A private
// type followed by DIALOG gives dialog; an absent list, or one with only unknown types, gives
// normal.
WindowFacts::Type windowType(x11::Connection& connection, Window window) {
    auto types = x11::longs(connection, window, connection.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    for (Atom type : types) {
        if (type == connection.atom("_NET_WM_WINDOW_TYPE_NORMAL"))
            return WindowFacts::Type::normal;
        if (type == connection.atom("_NET_WM_WINDOW_TYPE_DIALOG"))
            return WindowFacts::Type::dialog;
        for (const char* known :
             {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
              "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
              "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
              "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
              "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"})
            if (type == connection.atom(known))
                return WindowFacts::Type::other;
        // A type of its own (such as a desktop's private one) gives way to the next in the list.
    }
    return WindowFacts::Type::normal;
}

// Four cardinals (left, right, top, bottom) of a frame-extents property; zeros when absent.
std::array<int, 4> extents(x11::Connection& connection, Window window, const char* property) {
    auto values = x11::longs(connection, window, connection.atom(property), XA_CARDINAL);
    std::array<int, 4> sides{};
    // A property with fewer than four values counts as absent. The cap of 32768 keeps a
    // nonsensical value from overflowing the int arithmetic in clientBounds.
    if (values.size() >= 4)
        for (std::size_t i = 0; i < 4; ++i)
            sides[i] = static_cast<int>(std::min<unsigned long>(values[i], 1u << 15));
    return sides;
}

// Takes the client's own rectangle, cuts off the shadow it draws itself, then adds the manager's
// frame. An 800 × 600 client at (100, 130) with frame extents 1, 1, 30, 1 and no shadow becomes
// 802 × 631 at (99, 100).
std::optional<PixelRect> clientBounds(x11::Connection& connection, Window client) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection.display(), client, &attributes))
        return std::nullopt;
    Window child;
    int x, y;
    // The position in the attributes is relative to the parent, which may be the manager's frame,
    // so the client's origin is translated to root coordinates instead.
    if (!XTranslateCoordinates(connection.display(), client, connection.root(), 0, 0, &x, &y,
                               &child))
        return std::nullopt;
    PixelRect inner{x, y, attributes.width, attributes.height};
    auto shadow = extents(connection, client, "_GTK_FRAME_EXTENTS");
    inner = {inner.x + shadow[0], inner.y + shadow[2],
             std::max(0, inner.width - shadow[0] - shadow[1]),
             std::max(0, inner.height - shadow[2] - shadow[3])};
    auto frame = extents(connection, client, "_NET_FRAME_EXTENTS");
    // All zeros means absent or truly frameless; either way the X border is what remains around
    // the window. It lies outside the reported width and height, so a border of 1 adds 2 pixels to
    // each.
    if (frame == std::array<int, 4>{}) {
        int border = attributes.border_width;
        frame = {border, border, border, border};
    }
    return PixelRect{inner.x - frame[0], inner.y - frame[2], inner.width + frame[0] + frame[1],
                     inner.height + frame[2] + frame[3]};
}

// Latin-1 bytes equal their code points, so each byte from 0x80 up becomes exactly two UTF-8
// bytes: 0xE9 turns into 0xC3 0xA9.
std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xc0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
        }
    }
    return out;
}

// Prefers the EWMH name, which is UTF-8 by definition, and falls back to the older WM_NAME, whose
// type tells how its bytes are encoded.
std::string title(x11::Connection& connection, Window window) {
    if (auto name = x11::bytes(connection, window, connection.atom("_NET_WM_NAME"),
                               connection.atom("UTF8_STRING")))
        return name->bytes;
    auto name = x11::bytes(connection, window, XA_WM_NAME, AnyPropertyType);
    if (!name)
        return {};
    if (name->type == XA_STRING)
        return latin1ToUtf8(name->bytes);
    if (name->type == connection.atom("COMPOUND_TEXT")) {
        XTextProperty property{reinterpret_cast<unsigned char*>(name->bytes.data()), name->type, 8,
                               name->bytes.size()};
        char** list = nullptr;
        int count = 0;
        std::string text;
        // Xlib returns a negative code on failure and a positive count of characters it could not
        // convert, so a partly converted title is still used. Only the first string of the list is
        // taken, copied before the list is freed.
        if (Xutf8TextPropertyToTextList(connection.display(), &property, &list, &count) >=
                Success &&
            count > 0)
            text = list[0];
        if (list)
            XFreeStringList(list);
        return text;
    }
    return name->bytes;  // UTF8_STRING, or a type of its own read as UTF-8
}

std::string localHostName() {
    // The last byte stays zero, so the name is terminated even if gethostname cuts it short.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Uses the class part of WM_CLASS, or the instance part when the class is missing or empty. Only
// without either does it ask /proc for the process name, which Linux cuts to 15 characters. A
// window that names no client machine is taken as local.
std::string appName(x11::Connection& connection, Window window, std::optional<unsigned long> pid) {
    XClassHint hint{};
    if (XGetClassHint(connection.display(), window, &hint)) {
        // The name is copied into a string before both hint strings, which Xlib allocated, are
        // released.
        std::string name = hint.res_class && *hint.res_class ? hint.res_class
                           : hint.res_name                   ? hint.res_name
                                                             : "";
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
        if (!name.empty())
            return latin1ToUtf8(name);
    }
    if (!pid)
        return {};
    // A process id only means something on this machine.
    if (auto machine = x11::bytes(connection, window, XA_WM_CLIENT_MACHINE, XA_STRING);
        machine && machine->bytes != localHostName())
        return {};
    std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
    std::string name;
    // If the process has already ended the file does not open, and the name stays empty.
    std::getline(comm, name);
    return name;
}

// Reads what the rules need, stopping early at the first thing that rules the window out.
WindowFacts readFacts(x11::Connection& connection, const OwnWindows& own, Window client,
                      std::optional<PixelRect> frameBounds) {
    // Fields that are not reached keep their defaults. Returning early for a window that is not
    // viewable, override-redirect, created here, of type other, hidden or transparent is sound
    // because windowRecords drops it for the same fact; a new early return needs a matching rule
    // there.
    WindowFacts facts;
    facts.id = client;
    auto seen = x11::attributes(connection, client);
    if (!seen) {
        facts.viewable = false;
        return facts;
    }
    facts.viewable = seen->viewable;
    facts.overrideRedirect = seen->overrideRedirect;
    facts.createdHere = own.createdHere(client);
    if (!facts.viewable || facts.overrideRedirect || facts.createdHere)
        return facts;
    facts.type = windowType(connection, client);
    if (facts.type == WindowFacts::Type::other)
        return facts;
    auto state = x11::longs(connection, client, connection.atom("_NET_WM_STATE"), XA_ATOM);
    facts.hidden = contains(state, connection.atom("_NET_WM_STATE_HIDDEN"));
    facts.desktop =
        x11::firstLong(connection, client, connection.atom("_NET_WM_DESKTOP"), XA_CARDINAL);
    facts.pid = x11::firstLong(connection, client, connection.atom("_NET_WM_PID"), XA_CARDINAL);
    facts.transparent = x11::fullyTransparent(connection, client);
    if (facts.hidden || facts.transparent || (facts.pid && own.isOwnProcess(*facts.pid)))
        return facts;
    auto bounds = frameBounds ? frameBounds : clientBounds(connection, client);
    if (!bounds) {
        // The window went away after its attributes were read; marking it not viewable makes the
        // rules drop it.
        facts.viewable = false;
        return facts;
    }
    facts.bounds = *bounds;
    facts.appName = appName(connection, client, facts.pid);
    facts.title = title(connection, client);
    return facts;
}

}  // namespace

// Depends on its arguments alone and keeps their order, so the caller decides what front to back
// means.
std::vector<WindowInfo> windowRecords(const std::vector<WindowFacts>& windows,
                                      const WindowListContext& context) {
    std::vector<WindowInfo> records;
    for (const auto& window : windows) {
        if (window.overrideRedirect || window.createdHere || window.transparent ||
            window.type == WindowFacts::Type::other || !window.viewable || window.hidden)
            continue;
        if (window.pid && *window.pid == context.ownPid)
            continue;
        // If either desktop is unknown the window stays. With desktop 0 current, a window on 2 is
        // dropped and one on 0xffffffff is kept.
        if (window.desktop && context.currentDesktop && *window.desktop != kAllDesktops &&
            *window.desktop != *context.currentDesktop)
            continue;
        // The minimum applies to points, not pixels: at scale 2 a window must be at least 64
        // pixels wide and high.
        auto points = toPoints(window.bounds, context.scale);
        if (points.width < kMinimumSide || points.height < kMinimumSide)
            continue;
        // X resource ids fit in 32 bits, so narrowing the id loses nothing.
        records.push_back({{static_cast<std::uint32_t>(window.id)},
                           {points.x, points.y, points.width, points.height},
                           utf8::lossy(window.appName),
                           utf8::lossy(window.title)});
    }
    return records;
}

std::optional<PixelRect> windowBounds(x11::Connection& connection, Window client) {
    return clientBounds(connection, client);
}

std::vector<WindowInfo> visibleWindows() {
    // The lease must outlive every use of the reference taken from it below, since its end hands
    // the connection back for reuse.
    auto lease = x11::connect();
    if (!lease)
        return {};
    auto& connection = **lease;
    auto own = OwnWindows::read(connection);
    WindowListContext context;
    context.scale = desktopScale(connection);
    context.ownPid = static_cast<unsigned long>(getpid());
    context.currentDesktop = x11::firstLong(connection, connection.root(),
                                            connection.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);

    std::vector<WindowFacts> facts;
    // Root properties can outlast the manager that set them, so the list is read only while a
    // manager runs. An empty list leads to the tree walk as well.
    auto stacking = x11::windowManagerRunning(connection)
                        ? x11::longs(connection, connection.root(),
                                     connection.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW)
                        : std::vector<unsigned long>{};
    if (!stacking.empty()) {
        // EWMH orders this list from bottom to top, hence the reverse walk.
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
            facts.push_back(readFacts(connection, own, *it, std::nullopt));
    } else {
        auto frames = x11::children(connection, connection.root());
        if (!frames)
            return {};
        for (auto it = frames->rbegin(); it != frames->rend(); ++it) {
            auto seen = x11::attributes(connection, *it);
            // Tested on the top-level window before looking for a client inside it, which spares
            // menus and unmapped frames the search.
            if (!seen || !seen->viewable || seen->overrideRedirect)
                continue;
            // A window manager without the EWMH lists still frames its clients.
            Window client = x11::clientWindow(connection, *it);
            // When a client was found inside a frame, the frame's outer rectangle serves as its
            // bounds. When the top-level is itself the client there is no frame to measure, and
            // readFacts works the bounds out from its properties.
            facts.push_back(
                readFacts(connection, own, client,
                          client == *it ? std::nullopt : std::optional<PixelRect>(seen->outer)));
        }
    }
    // Checked after all reads, as a connection that broke midway may have left some facts wrong;
    // no list is returned rather than a partial one.
    if (connection.lost())
        return {};
    return windowRecords(facts, context);
}

}  // namespace pimo_capture_native
