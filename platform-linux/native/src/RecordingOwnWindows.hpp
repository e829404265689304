// Keeps this process's windows (the HUD, the camera bubble) on screen but out of a recording of
// the root: in each grabbed area the rectangles of our visible top-levels are repainted from the
// XComposite pixmaps of the other top-levels there, in stacking order, over black where none is.
// Every top-level has such a pixmap only when it is redirected: without a compositing manager
// the root's children are redirected automatically while the recording runs.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform-linux/native/src/Displays.hpp"
#include "platform-linux/native/src/ScreenGrab.hpp"
#include "platform-linux/native/src/XConnection.hpp"

namespace pimo_capture_native {

inline constexpr const char* kCannotExcludeOwnWindows =
    "Cannot exclude Pimo Capture's windows from this recording";

class OwnWindowEraser final {
  public:
    // Fails with `kCannotExcludeOwnWindows` when the server has no Composite extension.
    static std::expected<OwnWindowEraser, std::string> start(x11::Connection& connection);

    // `pixels` (the root's `area`) with our windows replaced by what they cover; `pixels` itself
    // when none of ours lies in the area.
    std::shared_ptr<const ScreenPixels> erase(x11::Connection& connection, const PixelRect& area,
                                              std::shared_ptr<const ScreenPixels> pixels) const;

    // Undoes the redirection `start` made.
    void stop(x11::Connection& connection);

  private:
    bool redirected_ = false;
};

}  // namespace pimo_capture_native
