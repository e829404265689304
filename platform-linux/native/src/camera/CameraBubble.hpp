// The small round floating window that shows the live camera while a recording is set up and while
// it runs: a floating panel cut to a circle by an X Shape region, in which cairo draws the newest
// camera picture mirrored (as in a mirror; the recorded movie is not), filling the circle, black
// behind it, with a faint border. The user drags it by its image. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform-linux/native/src/camera/CameraFeed.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

class CameraBubble final {
  public:
    static constexpr int diameter = 168;
    static constexpr int inset = 24;

    // Builds the panel at the lower-left corner of the visible area of the screen under the
    // pointer, `inset` in from its left and bottom edges; not shown yet.
    CameraBubble();
    // Closes the bubble when its owner did not.
    ~CameraBubble();
    CameraBubble(const CameraBubble&) = delete;
    CameraBubble& operator=(const CameraBubble&) = delete;

    GtkWindow* panel() const { return panel_; }

    // Above the capture overlay, or at the floating level.
    void raise(bool aboveOverlay);
    // Shows `feed`'s pictures, or none when empty; the same feed again changes nothing.
    void attach(std::shared_ptr<CameraFeed> feed);
    bool hasSession() const { return feed_ != nullptr; }
    void show();
    void hide();
    // Detaches the feed and destroys the panel; the bubble is not used again.
    void close();

    // The drawing state shared with the redraws the feed schedules.
    struct View;

  private:
    GtkWindow* panel_ = nullptr;
    std::shared_ptr<View> view_;
    std::shared_ptr<CameraFeed> feed_;
    std::uint64_t watch_ = 0;
};

}  // namespace pimo_capture_native
