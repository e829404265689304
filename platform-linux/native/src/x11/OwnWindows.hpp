// Which windows on the X server belong to this process: those whose `_NET_WM_PID` is ours, and
// those made by one of this process's X connections (the toolkit's and the module's own), which
// the X-Resource extension names by their client's id range, so that a window without the
// property is known too. Also the top-level windows through which ours are on screen.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

class OwnWindows {
  public:
    // Asks the server once for the clients of this process.
    static OwnWindows read(x11::Connection& connection);

    // Made by a connection of this process.
    bool createdHere(Window window) const;
    // Whether a window with this `_NET_WM_PID` belongs to this process.
    bool isOwnProcess(unsigned long pid) const { return pid == static_cast<unsigned long>(pid_); }
    // `createdHere`, or its `_NET_WM_PID` is this process.
    bool owns(x11::Connection& connection, Window window) const;

  private:
    std::vector<XID> clientBases_;
    XID clientMask_ = 0;
    pid_t pid_ = 0;
};

// A child of the root window (a window manager's frame, or an unmanaged window) that shows one of
// this process's windows.
struct TopLevel {
    Window frame = None;
    Window client = None;
    PixelRect bounds;  // the frame's area with its border, in root coordinates
};

// The top-level windows that hold one of ours, shown or not, bottom to top (their `bounds` unset);
// absent when the window tree cannot be read. Managed windows are found through the window
// manager's client list, or without one by looking inside every top-level window.
std::optional<std::vector<TopLevel>> ownFrames(x11::Connection& connection, const OwnWindows& own);

// Those of `frames` that show one of ours right now (viewable, not fully transparent), with their
// bounds; absent when the connection was lost meanwhile.
std::optional<std::vector<TopLevel>> shownOf(x11::Connection& connection,
                                             const std::vector<TopLevel>& frames);

// The top-level windows that show one of ours right now, bottom to top: `shownOf(ownFrames)`.
std::optional<std::vector<TopLevel>> ownTopLevels(x11::Connection& connection,
                                                  const OwnWindows& own);

}  // namespace pimo_capture_native
