// Keeps this process's windows (the HUD, the camera bubble) on screen but out of a recording of
// the root: in each grabbed area the rectangles of our visible top-levels are repainted with what
// lies under them, the root's own background first, then the XComposite pixmaps of the other
// top-levels there in stacking order. Every top-level has such a pixmap only when it is redirected:
// without a compositing manager the root's children are redirected automatically while the
// recording runs.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

inline constexpr const char* kCannotExcludeOwnWindows =
    "Cannot exclude Pimo Capture's windows from this recording";

class OwnWindowEraser final {
  public:
    // For grabs of `area`; fails with `kCannotExcludeOwnWindows` when the server has no Composite
    // extension.
    static std::expected<OwnWindowEraser, std::string> start(x11::Connection& connection,
                                                             const PixelRect& area);

    // `pixels` (the root's `area`) with our windows replaced by what they cover, in memory that
    // earlier frames let go (a fresh frame each time would fault in every page); `pixels` itself
    // when none of ours lies in the area.
    std::shared_ptr<const ScreenPixels> erase(x11::Connection& connection, const PixelRect& area,
                                              std::shared_ptr<const ScreenPixels> pixels);

    // Undoes what `start` made.
    void stop(x11::Connection& connection);

  private:
    // The root's background over the area: what shows where no other window lies under ours.
    std::shared_ptr<const ScreenPixels> background(x11::Connection& connection,
                                                   const PixelRect& area) const;

    // A copy of `pixels` to paint on, its lines `copyLine_` bytes apart; null when memory ran
    // out.
    std::shared_ptr<std::uint8_t[]> copyOf(const ScreenPixels& pixels);

    // The memory of the copies, sized for the last frame.
    std::unique_ptr<PicturePool> copies_;
    std::intptr_t copyLine_ = 0;
    bool redirected_ = false;
    // A window over the area that draws the root's background in its own pixmap and nowhere else;
    // None when it could not be made (black stands in then).
    Window backdrop_ = None;
    PixelRect backdropArea_;
};

}  // namespace pimo_capture_native
