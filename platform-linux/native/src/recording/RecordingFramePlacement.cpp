/*
 * Keeps the latest geometry of a segment's frames and maps screen points into frame pixels. A
 * snapshot is a copy, so the mapping runs without the lock on two rectangles that came from the
 * same frame.
 */
#include "platform-linux/native/src/recording/RecordingFramePlacement.hpp"

#include <algorithm>
#include <cmath>

namespace pimo_capture_native {

std::optional<RecordingPoint> RecordingFrameGeometry::position(RecordingPoint point) const {
    PointRect from = standardized(screen);
    PointRect to = standardized(content);
    // Written as a negated test so that a NaN size is refused too.
    if (!(from.width > 0 && from.height > 0 && to.width > 0 && to.height > 0))
        return std::nullopt;
    if (!(point.x >= from.x && point.x < from.x + from.width && point.y >= from.y &&
          point.y < from.y + from.height))
        return std::nullopt;
    // With a screen from x = 100, 800 wide, and content from 0, 1600 wide, x = 300 maps to 200 *
    // 1600 / 800 = 400.
    return RecordingPoint{to.x + (point.x - from.x) * to.width / from.width,
                          to.y + (point.y - from.y) * to.height / from.height};
}

double RecordingFrameGeometry::scale() const {
    return standardized(content).width / std::max(1.0, standardized(screen).width);
}

void RecordingFramePlacement::update(const RecordingFrameInfo& info) {
    if (!std::isfinite(info.scale) || info.scale <= 0)
        return;
    PointRect content{info.content.x * info.scale, info.content.y * info.scale,
                      info.content.width * info.scale, info.content.height * info.scale};
    std::lock_guard lock(mutex_);
    value_ = RecordingFrameGeometry{info.screen, content};
}

std::optional<RecordingFrameGeometry> RecordingFramePlacement::snapshot() const {
    std::lock_guard lock(mutex_);
    return value_;
}

}  // namespace pimo_capture_native
