// Keeps this process's windows (the HUD, the camera bubble) on screen but out of a recording of
// the root: in each grabbed area the rectangles of our visible top-levels are repainted with what
// lies under them, the root's own background first, then the XComposite pixmaps of the other
// top-levels there in stacking order. Every top-level has such a pixmap only when it is redirected:
// without a compositing manager the root's children are redirected automatically while the
// recording runs.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/OwnWindows.hpp"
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

    // Paints our windows in `pixels` (the root's `area`, just grabbed and not yet shared) over
    // with what they cover, in place: a copy of the frame costs as much as converting it.
    void erase(x11::Connection& connection, const PixelRect& area, ScreenPixels& pixels);

    // Takes note of an event read from the connection by someone else: a change to the window
    // tree or to a property that decides which of ours show.
    void notice(const XEvent& event);

    // Undoes what `start` made.
    void stop(x11::Connection& connection);

  private:
    // The window tree as far as erasing needs it, kept from frame to frame: asking the server for
    // it each frame costs dozens of round trips.
    struct Layout {
        std::vector<TopLevel> ours;  // shown, bottom to top
        struct Other {
            Window frame = None;
            PixelRect outer;
        };
        std::vector<Other> others;  // the other viewable top-levels, bottom to top
    };

    // The layout, read anew when a change was reported since it was read; absent when the tree
    // cannot be read.
    const Layout* layout(x11::Connection& connection);
    // Selects the events that report a change to the layout through `window`.
    void watch(x11::Connection& connection, Window window, long mask);

    // The root's background over the area: what shows where no other window lies under ours.
    std::shared_ptr<const ScreenPixels> background(x11::Connection& connection,
                                                   const PixelRect& area) const;

    std::optional<Layout> layout_;
    // Windows besides the root whose events were selected, to be let go by `stop`.
    std::set<Window> watched_;
    // The properties that decide which of ours show (ownership, opacity, the manager's list).
    std::vector<Atom> layoutProperties_;
    bool redirected_ = false;
    // A window over the area that draws the root's background in its own pixmap and nowhere else;
    // None when it could not be made (black stands in then).
    Window backdrop_ = None;
    PixelRect backdropArea_;
};

}  // namespace pimo_capture_native
