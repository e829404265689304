#include "platform-linux/native/src/recording/RawInput.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::int64_t kWrapMs = std::int64_t{1} << 32;
constexpr std::int64_t kTrustedOffsetMs = 2'000;

}  // namespace

std::int64_t ServerClock::hostUs(std::uint32_t serverMs, std::int64_t receiptUs) {
    const std::int64_t receiptMs = receiptUs / 1'000;
    std::int64_t unwrapped = (receiptMs & ~(kWrapMs - 1)) + serverMs;
    if (unwrapped - receiptMs > kWrapMs / 2)
        unwrapped -= kWrapMs;
    else if (receiptMs - unwrapped > kWrapMs / 2)
        unwrapped += kWrapMs;
    if (!trusted_)
        trusted_ = std::llabs(unwrapped - receiptMs) <= kTrustedOffsetMs;
    return *trusted_ ? unwrapped * 1'000 : receiptUs;
}

std::optional<RootPointer> rootPointer(x11::Connection& connection) {
    Window root = None;
    RootPointer pointer;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(connection.display(), connection.root(), &root, &pointer.child, &pointer.x,
                       &pointer.y, &x, &y, &mask))
        return std::nullopt;
    return pointer;
}

std::unique_ptr<RawInputMonitor> RawInputMonitor::start(bool withMotion) {
    auto lease = x11::connect();
    if (!lease) {
        log::logger(log::target("keystrokes")).error("no input monitor: {}", lease.error());
        return nullptr;
    }
    std::unique_ptr<RawInputMonitor> monitor(new RawInputMonitor(std::move(*lease)));
    Display* display = monitor->connection().display();
    const Window root = monitor->connection().root();

    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (XQueryExtension(display, "XInputExtension", &monitor->xiOpcode_, &event, &error) &&
        XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 2)) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        if (withMotion)
            XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        monitor->hasRawInput_ = XISelectEvents(display, root, &mask, 1) == Success;
    }
    if (XFixesQueryExtension(display, &monitor->fixesEventBase_, &error))
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    else
        monitor->fixesEventBase_ = -1;
    monitor->activeWindowAtom_ = monitor->connection().atom("_NET_ACTIVE_WINDOW");
    XSelectInput(display, root, PropertyChangeMask);
    monitor->watchActiveWindow();
    XFlush(display);
    monitor->watchId_ = g_unix_fd_add(
        ConnectionNumber(display), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<RawInputMonitor*>(data);
            self->dispatch();
            if (!self->connection().lost())
                return G_SOURCE_CONTINUE;
            // A broken connection stays readable: watching it further would spin.
            self->watchId_ = 0;
            return G_SOURCE_REMOVE;
        },
        monitor.get());
    return monitor;
}

RawInputMonitor::RawInputMonitor(x11::Lease lease) : lease_(std::move(lease)) {}

RawInputMonitor::~RawInputMonitor() {
    if (watchId_ != 0)
        g_source_remove(watchId_);
    // The connection goes back to the module's pool: it must deliver nothing more.
    Display* display = connection().display();
    if (connection().lost())
        return;
    const std::uint64_t errors = connection().errorCount();
    if (hasRawInput_) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display, connection().root(), &mask, 1);
    }
    if (fixesEventBase_ >= 0)
        XFixesSelectCursorInput(display, connection().root(), 0);
    XSelectInput(display, connection().root(), NoEventMask);
    for (Window window : watched_)
        XSelectInput(display, window, NoEventMask);
    connection().syncedWithoutErrors(errors);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

void RawInputMonitor::dispatch() {
    Display* display = connection().display();
    if (connection().lost())
        return;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
        if (connection().lost())
            return;
    }
}

void RawInputMonitor::handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
        Display* display = connection().display();
        if (!XGetEventData(display, &event.xcookie))
            return;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        std::optional<RawInputEvent::Type> type;
        switch (raw->evtype) {
            case XI_RawKeyPress:
                type = RawInputEvent::Type::keyDown;
                break;
            case XI_RawKeyRelease:
                type = RawInputEvent::Type::keyUp;
                break;
            case XI_RawButtonPress:
                type = RawInputEvent::Type::buttonDown;
                break;
            case XI_RawButtonRelease:
                type = RawInputEvent::Type::buttonUp;
                break;
            case XI_RawMotion:
                type = RawInputEvent::Type::motion;
                break;
            default:
                break;
        }
        RawInputEvent input;
        if (type) {
            input.type = *type;
            input.detail = static_cast<unsigned int>(raw->detail);
            input.serverMs = static_cast<std::uint32_t>(raw->time);
            input.timeUs = clock_.hostUs(input.serverMs, hostTimeUs());
        }
        XFreeEventData(display, &event.xcookie);
        if (type && onEvent)
            onEvent(input);
        return;
    }
    if (fixesEventBase_ >= 0 && event.type == fixesEventBase_ + XFixesCursorNotify) {
        const auto& notify = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
        if (onCursor)
            onCursor(notify.cursor_serial);
        return;
    }
    if (event.type == PropertyNotify && event.xproperty.atom == activeWindowAtom_) {
        watchActiveWindow();
        return;
    }
    // Another client's grab moves the focus away from the focused window and back.
    if (event.type == FocusOut && event.xfocus.mode == NotifyGrab)
        grabbed_ = true;
    else if (event.type == FocusIn && event.xfocus.mode == NotifyUngrab)
        grabbed_ = false;
}

void RawInputMonitor::watchActiveWindow() {
    Display* display = connection().display();
    std::vector<Window> windows;
    if (auto active =
            x11::firstLong(connection(), connection().root(), activeWindowAtom_, XA_WINDOW);
        active && *active != None)
        windows.push_back(static_cast<Window>(*active));
    // A window focused without the window manager (or without one running) counts too.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The root's own event mask is the property watch above: it is never replaced.
    if (focus != None && focus != PointerRoot && focus != connection().root() &&
        std::ranges::find(windows, focus) == windows.end())
        windows.push_back(focus);
    if (windows == watched_)
        return;
    for (Window window : watched_)
        XSelectInput(display, window, NoEventMask);
    watched_.clear();
    for (Window window : windows) {
        // A window gone meanwhile raises an error; it is not watched then.
        const std::uint64_t errors = connection().errorCount();
        XSelectInput(display, window, FocusChangeMask);
        if (connection().syncedWithoutErrors(errors))
            watched_.push_back(window);
    }
}

}  // namespace pimo_capture_native
