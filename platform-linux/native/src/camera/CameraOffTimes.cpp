/*
 * Keeps an on/off switch that outlives segments, plus the off intervals of the open one. An
 * interval starts at a toggle or at the segment's opening and ends at the next toggle or at the
 * closing.
 */
#include "platform-linux/native/src/camera/CameraOffTimes.hpp"

#include <utility>

#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {

void CameraOffTimes::openSegment(std::int64_t epochUs) {
    std::lock_guard lock(mutex_);
    offSince_ = off_ ? std::optional(epochUs) : std::nullopt;
    times_.clear();
    segmentOpen_ = true;
}

std::vector<CameraOffInterval> CameraOffTimes::closeSegment(std::int64_t endUs) {
    std::lock_guard lock(mutex_);
    std::vector<CameraOffInterval> intervals = std::move(times_);
    times_.clear();
    // A layer still off gets its interval ended here; `off_` is left alone, so the next
    // `openSegment` starts a new interval at its own epoch.
    if (offSince_)
        intervals.emplace_back(*offSince_, endUs);
    offSince_.reset();
    segmentOpen_ = false;
    return intervals;
}

bool CameraOffTimes::toggle() {
    std::lock_guard lock(mutex_);
    off_ = !off_;
    if (segmentOpen_) {
        const std::int64_t now = hostTimeUs();
        if (off_) {
            offSince_ = now;
        } else if (offSince_) {
            times_.emplace_back(*offSince_, now);
            offSince_.reset();
        }
    }
    return off_;
}

bool CameraOffTimes::isOff() const {
    std::lock_guard lock(mutex_);
    return off_;
}

}  // namespace pimo_capture_native
