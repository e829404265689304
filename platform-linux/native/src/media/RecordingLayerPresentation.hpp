// The live layer settings of an open editor preview: the preview replaces them whenever the user
// changes a layer, and every frame drawn for that preview reads them once, so the preview changes
// without rebuilding its composition.
#pragma once

#include <mutex>

#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

// Shared by the preview (which updates it) and every render instruction made for it (which read
// it), on any thread.
class RecordingLayerPresentation {
  public:
    explicit RecordingLayerPresentation(RecordingLayerSettings settings)
        : value_(std::move(settings)) {}

    RecordingLayerSettings snapshot() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void update(RecordingLayerSettings settings) {
        std::lock_guard lock(mutex_);
        value_ = std::move(settings);
    }

  private:
    mutable std::mutex mutex_;  // guards value_, held only for the copy
    RecordingLayerSettings value_;
};

}  // namespace pimo_capture_native
