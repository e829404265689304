// Whether a recording's camera layer is off, and when it was off during the open segment in host
// time: the HUD's toggle flips it on the main thread while the session opens and closes segments.
//
// Threads: any thread. One mutex of its own, held only inside these calls, never while another
// lock is taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform-linux/native/src/camera/CameraOffRanges.hpp"

namespace pimo_capture_native {

class CameraOffTimes final {
  public:
    // A segment opens at `epochUs`: a layer that is off then is hidden from its first frame.
    void openSegment(std::int64_t epochUs);
    // The intervals of the segment ending at `endUs`; the segment no longer takes toggles.
    std::vector<CameraOffInterval> closeSegment(std::int64_t endUs);
    // Turns the layer off or on again now; answers whether it is off.
    bool toggle();
    bool isOff() const;

  private:
    mutable std::mutex mutex_;  // guards every field below
    bool off_ = false;
    std::optional<std::int64_t> offSince_;
    std::vector<CameraOffInterval> times_;
    bool segmentOpen_ = false;
};

}  // namespace pimo_capture_native
