// How the native panels sit on an X11 desktop: window levels, "on every desktop", and the
// standard floating panel of the quick-access cards, toasts, recording HUD and camera bubble.
// Main thread only: they work on GTK windows.
//
// Levels are not numbers on X11. A floating panel (level 25) stays above ordinary windows through
// the window manager's keep-above state. Capture overlays (1000) and what must stay above them
// (1001) bypass the window manager as override-redirect windows, above every managed window;
// among themselves they stack in the order they are raised.
#pragma once

#include "platform-linux/native/src/x11/Displays.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

enum class WindowLevel { floating = 25, overlay = 1000, aboveOverlay = 1001 };

// Sticky (on every desktop of the window manager), and left out of taskbars and pagers.
void showOnEveryDesktop(GtkWindow* window);

// Puts the window at `level`. Override-redirect takes effect when the window is next mapped, so
// overlay levels are best set before the window is first shown; a window already on screen is
// raised.
void applyLevel(GtkWindow* window, WindowLevel level);

// The floating configuration: borderless, never taking the keyboard when shown, transparent
// where it does not draw, at the floating level, on every desktop, and hidden rather than
// destroyed when closed. Shadows are the compositor's on X11.
void makeFloating(GtkWindow* window);

// A new floating panel over `frame` (logical points), not yet shown.
GtkWindow* floatingPanel(const PointRect& frame);

}  // namespace pimo_capture_native
