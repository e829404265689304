// The layer settings of a recording project: where and how the camera picture shows, whether the
// pointer, its clicks, a spotlight and the typed keys are drawn, and at what sizes, with their
// checks; and what the platform reports of a project's layers before editing starts. The core
// only carries and checks them: the preview and the exporter do the drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_core::video_edit::layers {

using timing::TimeRange;

// The corner of the output where the camera picture or the keystroke display sits.
enum class LayerCorner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

enum class CameraShape : std::uint8_t { Circle, Rounded, Square };

// The aspect ratio of a rounded camera frame: the camera's own, 4:3 or 16:9; circle and square
// frames are always 1:1.
enum class CameraAspect : std::uint8_t { Original, Classic, Wide };

/// Top-left location as a fraction of the available travel, in basis points.
/// Coordinates stay inside the canvas when its aspect ratio or camera size changes.
struct CameraPosition {
    // 0–10,000 of the horizontal travel (canvas width minus frame width), from the left.
    std::uint16_t x = 0;
    // 0–10,000 of the vertical travel, from the top.
    std::uint16_t y = 0;
    bool operator==(const CameraPosition&) const = default;
};

/// Zoom percent and the top-left crop's fraction of available source-image travel.
/// This is independent of the camera frame's location on the screen.
struct CameraFraming {
    // 100–300 percent.
    std::uint16_t zoom = 0;
    // 0–10,000 basis points each.
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const CameraFraming&) const = default;
};

// The oriented pixel size of the first recorded camera source.
struct CameraSourceSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CameraSourceSize&) const = default;
};

struct CameraLayer {
    bool visible = false;
    // The corner preset used when `position` is absent.
    LayerCorner corner = LayerCorner::TopLeft;
    /// Percentage of the output width, bounded to 10–45.
    std::uint16_t size = 0;
    CameraShape shape = CameraShape::Circle;
    // The camera picture flipped horizontally.
    bool mirror = false;
    /// Missing in legacy projects; None uses the corner preset with its safe margin.
    std::optional<CameraPosition> position;
    /// Missing fields preserve legacy 4:3, automatic rounding and centered cropping.
    std::optional<CameraAspect> aspect;
    /// Radius as a percentage of the shortest frame side, 0–50.
    std::optional<std::uint16_t> roundness;
    // None: a centred crop.
    std::optional<CameraFraming> framing;
    /// Where the camera is off: source-time ranges, in order, not touching. The
    /// recording keeps the camera's frames there; the output does not show them.
    std::vector<TimeRange> hidden;

    // Nothing, or `Error::InvalidRequest` "invalid camera layout" (size, position, roundness or
    // framing out of range), then "invalid camera-off ranges" (ranges empty, out of order,
    // touching, or more than 1,024). The ranges are not held against the video's length.
    Result<void> validate() const;

    bool operator==(const CameraLayer&) const = default;
};

struct RecordingLayers {
    /// None means no camera source was captured.
    std::optional<CameraLayer> camera;
    bool cursor = false;
    /// Percentage of the recorded cursor size.
    std::uint16_t cursor_size = 0;
    bool clicks = false;
    bool spotlight = false;
    bool keyboard = false;
    LayerCorner keyboard_corner = LayerCorner::TopLeft;
    // 50–200 percent.
    std::uint16_t keyboard_size = 0;

    // Nothing, or `Error::InvalidRequest` "invalid recording layer size" (cursor size outside
    // 50–300 or keyboard size outside 50–200), then the camera layer's own check.
    Result<void> validate() const;

    bool operator==(const RecordingLayers&) const = default;
};

// What the platform reports of a recording project; the editor starts from `defaults`.
struct RecordingLayerInfo {
    RecordingLayers defaults;
    // Key presses were captured (that needs the input-monitoring permission).
    bool keyboard_captured = false;
    // The project's recording warnings, in its order.
    std::vector<std::string> warnings;
    /// Oriented size of the first recorded camera source; never taken from saved edits.
    std::optional<CameraSourceSize> camera_source_size;
    bool operator==(const RecordingLayerInfo&) const = default;
};

// JSON forms, keys in the order above. A camera layer leaves out an absent "position", "aspect",
// "roundness" and "framing" and an empty "hidden" (five keys at least, ten at most), and reads
// them, also from an array of five to ten elements, as absent or empty when missing; every other
// absent value is written as null.
void json_form(json::Enum<LayerCorner>& form);
void json_form(json::Enum<CameraShape>& form);
void json_form(json::Enum<CameraAspect>& form);
void json_form(json::Record<CameraPosition>& form);
void json_form(json::Record<CameraFraming>& form);
void json_form(json::Record<CameraSourceSize>& form);
void json_form(json::Record<CameraLayer>& form);
void json_form(json::Record<RecordingLayers>& form);
void json_form(json::Record<RecordingLayerInfo>& form);

}  // namespace pimo_capture_core::video_edit::layers
