// Where the pixels of a recorded frame lie on screen. Each complete frame comes with the screen
// rectangle it shows (global points), where that rectangle sits in the frame and the scale; the
// screen writer keeps the latest such geometry in the segment's placement, and input capture maps
// pointer positions into movie pixels with it.
#pragma once

#include <mutex>
#include <optional>

#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

struct RecordingPoint {
    double x = 0;
    double y = 0;
    bool operator==(const RecordingPoint&) const = default;
};

// What the frame stream tells about one frame: the captured area in global points, the part of
// the frame it fills in points, and the frame's pixels per point.
struct RecordingFrameInfo {
    PointRect screen;
    PointRect content;
    double scale = 1;
};

struct RecordingFrameGeometry {
    PointRect screen;   // the captured area on screen, in global points
    PointRect content;  // where it lies in the frame, in pixels

    // `point` (global points) in frame pixels; nothing outside `screen` (its maximum edges
    // excluded) or when either rectangle is empty.
    std::optional<RecordingPoint> position(RecordingPoint point) const;
    // Frame pixels per screen point.
    double scale() const;
};

// The latest geometry of one segment's frames; written on the writer's queue, read by input
// capture on the main thread.
class RecordingFramePlacement final {
  public:
    // Takes `info` when its scale is finite and above 0; otherwise the previous geometry stays.
    void update(const RecordingFrameInfo& info);
    // Nothing before the first update.
    std::optional<RecordingFrameGeometry> snapshot() const;

  private:
    mutable std::mutex mutex_;  // guards `value_`
    std::optional<RecordingFrameGeometry> value_;
};

}  // namespace pimo_capture_native
