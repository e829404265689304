// Where a preview player leaves its pictures for the video view: the latest frame, replaced by
// each new one, and a listener told of each delivery. The player's decode thread delivers; the
// main thread draws.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

typedef struct _cairo_surface cairo_surface_t;

namespace pimo_capture_native {

class PreviewVideoOutput {
  public:
    // A premultiplied ARGB32 picture, shared with the view while it draws it.
    using Picture = std::shared_ptr<cairo_surface_t>;
    // Takes over the reference of `surface`.
    static Picture adopt(cairo_surface_t* surface);

    // Any thread. The listener runs on the delivering thread, after the picture is in place.
    void deliver(Picture picture);
    // Any thread; null before the first frame.
    Picture picture() const;
    // The player has delivered a frame.
    bool isReadyForDisplay() const { return picture() != nullptr; }
    // Replaces the listener; it must not block (it posts to the main thread at most).
    void setListener(std::function<void()> listener);

  private:
    mutable std::mutex mutex_;  // guards picture_ and listener_, held only to copy them
    Picture picture_;
    std::function<void()> listener_;
};

}  // namespace pimo_capture_native
