// The X input a recording listens to, read on one of the module's own connections and handled on
// the main thread: XInput2 raw key and button events and raw motion of every client, the cursor
// changes XFixes announces, and the keyboard grabs of other clients, seen as focus changes of the
// active window. Server times become host-clock microseconds.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

// Maps the server's 32-bit millisecond times to the host clock. X.Org and Xvfb count them on
// CLOCK_MONOTONIC: the first event tells whether this server does, else receipt times are used.
class ServerClock {
  public:
    // `serverMs` unwrapped to the 64-bit value nearest `receiptUs`, in microseconds; `receiptUs`
    // once the first event was more than two seconds off.
    std::int64_t hostUs(std::uint32_t serverMs, std::int64_t receiptUs);

  private:
    std::optional<bool> trusted_;
};

struct RawInputEvent {
    enum class Type { keyDown, keyUp, buttonDown, buttonUp, motion };
    Type type = Type::motion;
    // The X keycode or button number.
    unsigned int detail = 0;
    // The server's time of the event.
    std::uint32_t serverMs = 0;
    // The event's time on the host clock.
    std::int64_t timeUs = 0;
};

// The pointer in root-window pixels and the child of the root it is over (a top-level window
// or a window manager's frame; `None` over the root); absent on another screen.
struct RootPointer {
    int x = 0;
    int y = 0;
    Window child = None;
};
std::optional<RootPointer> rootPointer(x11::Connection& connection);

// Lives on the main thread; callbacks run there, from the GLib default context.
class RawInputMonitor {
  public:
    // Fails only when the module cannot connect to the X server. Raw motion, which only drags
    // need, is selected with `withMotion`.
    static std::unique_ptr<RawInputMonitor> start(bool withMotion);
    ~RawInputMonitor();
    RawInputMonitor(const RawInputMonitor&) = delete;
    RawInputMonitor& operator=(const RawInputMonitor&) = delete;

    // XInput 2.2 is there: raw keys, buttons and motion are delivered.
    bool hasRawInput() const { return hasRawInput_; }
    x11::Connection& connection() { return *lease_; }

    std::function<void(const RawInputEvent&)> onEvent;
    // The displayed cursor changed; its serial.
    std::function<void(unsigned long serial)> onCursor;

    // Another client holds an active keyboard grab.
    bool keyboardGrabbed() const { return grabbed_; }

    // Handles the events the connection has read or can read without waiting. The capture calls
    // it after its own requests, which may have queued events.
    void dispatch();

  private:
    explicit RawInputMonitor(x11::Lease lease);
    void handle(XEvent& event);
    void watchActiveWindow();

    x11::Lease lease_;
    bool hasRawInput_ = false;
    int xiOpcode_ = 0;
    int fixesEventBase_ = -1;
    Atom activeWindowAtom_ = None;
    // The active window and the focus window, whose focus changes tell of grabs.
    std::vector<Window> watched_;
    bool grabbed_ = false;
    unsigned int watchId_ = 0;
    ServerClock clock_;
};

}  // namespace pimo_capture_native
