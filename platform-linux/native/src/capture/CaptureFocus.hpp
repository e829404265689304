// Capture focus: which capture may take the keyboard, and where the keyboard goes back to when
// the capture ends. On X11 an application owns the keyboard when one of its windows holds the X
// input focus (overlays included: they are override-redirect, so `_NET_ACTIVE_WINDOW` never names
// them); the place to return to is our own prior window or the top-level the window manager
// called active at the reservation. X11 has no process activity to hold during a capture.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform-linux/native/src/capture/CaptureFocusState.hpp"
#include "platform-linux/native/src/x11/WindowLifecycle.hpp"

namespace pimo_capture_native {

// What capture focus reaches in areas that may not be there yet; each stays empty until its
// area lands. Main thread.
struct FocusHooks {
    std::function<void()> suspendShelf;
    std::function<void()> resumeShelf;
    // Cancels the PNG save sheet of a session, or whichever is pending when none is given.
    std::function<void(std::optional<std::uint32_t> session)> cancelSaveSheet;
    // Earlier foreground work-window requests lose their right to take focus.
    std::function<void()> captureBegan;
};

// The process-wide controller; main thread only, except `isCurrentAnyThread`.
class Focus {
  public:
    struct Reservation {
        std::uint64_t token = 0;
        bool excludeOwnWindows = false;
    };

    static FocusHooks& hooks();
    static void setHandler(WindowLifecycle::Handler handler);

    static Reservation reserve();
    static void engage(std::uint64_t token);
    static bool bind(std::uint64_t token, std::uint32_t session);
    static bool isCurrent(std::uint64_t token);
    static bool isCurrentAnyThread(std::uint64_t token);
    static bool owns(std::uint32_t session);
    static bool prepareDialog(std::uint32_t session);
    static bool resumeDialog(std::uint32_t session);
    static void yield(std::uint32_t session);
    static void cancel(std::uint64_t token);
    static void dismissPanel();
    // Drops the capture's hold on the keyboard and reports it abandoned; `why` is logged, so that
    // a capture ended by a focus change says which one.
    static void abandon(std::string_view why);
    // Another top-level became the window manager's active window (its X client's window).
    static void activated(Window topLevel);
    // Our application lost the focus to another client during a capture.
    static void resigned();
    // A window of ours that had the keyboard went away: the window manager owes the focus to
    // another window, which it names in its own time.
    static void ownWindowWithdrawn();
    // That hand-over has not been named yet.
    static bool awaitsHandOver();
    static void becameActive();
    // The displays changed under a bound capture: its frames are stale. Focus is given back as at
    // the end of a capture, then reported abandoned so that the shell closes the session.
    static void displaysChanged();

    static std::uint64_t token();
    static bool hasBoundSession();
    static bool hasDialogHandoff();
    static bool ownsKeyboard();

    // One of this process's GTK windows holds the X input focus.
    static bool applicationIsActive();
    // The X client part of a window id: windows of one client share it.
    static XID clientOf(Window window);
    // The top-level the window manager calls active (`_NET_ACTIVE_WINDOW`), else the window
    // that holds the X input focus; None when neither names one.
    static Window frontTopLevel();

    // Tests start over with a fresh state and no handler.
    static void resetForTesting();
};

}  // namespace pimo_capture_native
