// The live picture of a running camera, for whoever shows it (the camera bubble): the newest frame
// and a call to each viewer when it changes. Any thread; a viewer's call runs on the camera's
// thread and hands the drawing to its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

class CameraFeed final {
  public:
    using Viewer = std::function<void()>;

    // A new reference to the newest picture, or empty before the first one and after `clear`.
    FramePtr latest() const {
        std::lock_guard lock(mutex_);
        return latest_ ? referenceFrame(*latest_) : FramePtr{};
    }

    // Answers a token for `unwatch`; `viewer` is not called once `unwatch` returned.
    std::uint64_t watch(Viewer viewer) {
        std::lock_guard lock(mutex_);
        viewers_.emplace(++lastToken_, std::move(viewer));
        return lastToken_;
    }
    void unwatch(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        viewers_.erase(token);
    }

    void publish(const AVFrame& picture) {
        std::lock_guard lock(mutex_);
        latest_ = referenceFrame(picture);
        // Viewers only schedule their drawing, so calling them under the lock keeps `unwatch`
        // a hard stop.
        for (auto& [token, viewer] : viewers_)
            viewer();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        latest_.reset();
    }

  private:
    mutable std::mutex mutex_;  // guards every field below
    FramePtr latest_;
    std::map<std::uint64_t, Viewer> viewers_;
    std::uint64_t lastToken_ = 0;
};

}  // namespace pimo_capture_native
