// The capture overlay of each display: the framework's overlay window, made override-redirect
// over exactly its monitor, its web view moved into an overlay container above a backdrop that
// paints the frozen frame and the dim colour. The web view is left out of the paint until it is
// shown, never unmapped, so that the page renders before it is shown. Main thread only.
//
// Without a compositing manager a window cannot be see-through: the live backdrop of a recording
// selection then shows black under the page.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "platform-linux/native/src/capture/ServerPicture.hpp"

namespace pimo_capture_native {

// Gives the caller's pixels back: called once, with the pointer and length it lent.
using ReleasePixels = void (*)(void* context, const void* pixels, intptr_t length);

struct DimColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
};

// The registry of overlay windows (the Part's admission of capture windows).
class CaptureWindowAdmission {
  public:
    // Registers `window` for display `displayId` and fits it to the monitor; again: refits only.
    static void configure(GtkWindow* window, std::uint32_t displayId);
    static bool contains(GtkWindow* window);
    // Some overlay holds the X input focus.
    static bool hasKey();
    // Some overlay is on screen and takes the mouse.
    static bool hasRevealedWindow();
    // Hides every overlay, in registration order.
    static void hide();
    static void hide(GtkWindow* window);

    static void stage(GtkWindow* window);
    static void setRevealed(GtkWindow* window, bool revealed);
    // Gives `window` the X input focus and the keyboard grab when capture focus owns the keyboard
    // for `session`; answers whether it holds the focus afterwards.
    static bool focus(GtkWindow* window, std::uint32_t session);
    // Takes over the pixels (RGBA rows of width × 4 bytes) until `release` runs, exactly once.
    // With `server`, the same picture is drawn from the server and the pixels are not read.
    static void setBackdrop(GtkWindow* window, const std::uint8_t* pixels, intptr_t width,
                            intptr_t height, std::optional<ServerFrame> server, void* context,
                            ReleasePixels release, std::optional<DimColor> dim);
    static void setLiveBackdrop(GtkWindow* window, std::optional<DimColor> dim);
    static void showContent(GtkWindow* window);
    // The save sheet takes the keyboard for a while: the overlay lets its grab go, and takes it
    // again when the sheet has closed (when an overlay still holds the focus).
    static void lendKeyboard();
    static void takeKeyboardBack();
};

// A dim colour of four channels: none when its alpha is 0 or less.
std::optional<DimColor> dimColor(double red, double green, double blue, double alpha);

}  // namespace pimo_capture_native
