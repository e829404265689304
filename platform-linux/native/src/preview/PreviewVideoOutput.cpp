/*
 * Hands the newest picture from the delivering thread to the drawing one through a slot guarded by
 * a mutex.
 */
#include "platform-linux/native/src/preview/PreviewVideoOutput.hpp"

#include <cairo.h>

#include <utility>

namespace pimo_capture_native {

PreviewVideoOutput::Picture PreviewVideoOutput::adopt(cairo_surface_t* surface) {
    return Picture(surface, cairo_surface_destroy);
}

void PreviewVideoOutput::deliver(Picture picture) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        picture_ = std::move(picture);
        // Copied so that it can be called without the lock: a listener that calls `picture` would
        // otherwise deadlock. A copy already taken may still run after the listener is replaced.
        listener = listener_;
    }
    if (listener)
        listener();
}

PreviewVideoOutput::Picture PreviewVideoOutput::picture() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

void PreviewVideoOutput::setListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace pimo_capture_native
