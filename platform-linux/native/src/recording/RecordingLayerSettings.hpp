// The layer settings of a recording's movie: which overlay layers are drawn (camera, cursor,
// clicks, spotlight, keystrokes) and how, their checks, their JSON form, the camera-off ranges of
// the camera layer, and the binary search that every sorted recording list shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

enum class LayerCorner : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };

// A free placement of the camera layer, in ten-thousandths (valid 0–10000).
struct CameraPosition {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const CameraPosition&) const = default;
};

// The part of the camera picture shown. Declared outside the layer, whose optional member would
// otherwise ask whether it can be made before its default values are known.
struct CameraFraming {
    // Magnification in percent, 100 = none (valid 100–300).
    std::uint16_t zoom = 0;
    // Place of the shown part within the zoomed image, ten-thousandths (valid 0–10000).
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const CameraFraming&) const = default;
};

// A half-open interval of the project's source timeline, in milliseconds.
struct SourceTimeRange {
    std::uint32_t startMs = 0;
    std::uint32_t endMs = 0;
    bool operator==(const SourceTimeRange&) const = default;
};

// The warning the recording engine adds once when `hide` had to merge at the limit.
inline constexpr std::string_view kTooManyCameraChangesWarning =
    "Too many camera changes: later camera-off times were merged";

struct CameraLayerSettings {
    enum class Shape : std::uint8_t { circle, rounded, square };
    enum class Aspect : std::uint8_t { original, classic, wide };

    using Framing = CameraFraming;

    // What `hide` did with a range.
    enum class HideOutcome : std::uint8_t {
        // Appended, merged into an overlapping or touching range, or ignored as empty.
        stored,
        // The list already held `maxHidden` ranges: the range was merged into the last one, so
        // the camera also stays off in the gap before it.
        mergedAtLimit,
    };

    static constexpr std::size_t maxHidden = 1024;

    bool visible = true;
    LayerCorner corner = LayerCorner::bottomRight;
    // Layer width in percent of the canvas width (valid 10–45).
    std::uint16_t size = 22;
    Shape shape = Shape::rounded;
    bool mirror = false;
    std::optional<CameraPosition> position;
    std::optional<Aspect> aspect;
    // Corner radius in percent of the layer's shorter side (valid 0–50).
    std::optional<std::uint16_t> roundness;
    std::optional<Framing> framing;
    // Source times at which the camera layer is not drawn: sorted, separated by gaps.
    std::optional<std::vector<SourceTimeRange>> hidden;

    // "Invalid camera layout" (size, position, roundness, framing), then "Invalid camera-off
    // ranges" (more than `maxHidden`, an empty range, ranges unsorted or touching).
    std::expected<void, RecordingError> validate() const;
    // Whether the camera layer is off at the source time `us`.
    bool hides(std::int64_t us) const;
    // Adds a camera-off range; callers add them in ascending order of start.
    HideOutcome hide(SourceTimeRange range);

    bool operator==(const CameraLayerSettings&) const = default;
};

struct RecordingLayerSettings {
    // Absent: the movie has no camera layer.
    std::optional<CameraLayerSettings> camera;
    bool cursor = true;
    // Percent, 100 = natural size (valid 50–300).
    std::uint16_t cursorSize = 100;
    bool clicks = true;
    bool spotlight = false;
    bool keyboard = false;
    LayerCorner keyboardCorner = LayerCorner::bottomLeft;
    // Percent, 100 = natural size (valid 50–200).
    std::uint16_t keyboardSize = 100;

    // The camera's failure first, then "Invalid recording layer size".
    std::expected<void, RecordingError> validate() const;

    bool operator==(const RecordingLayerSettings&) const = default;
};

// The index of the first element of `list` (sorted by `key`, non-decreasing) whose key is greater
// than `value`: the count of elements whose key is at most `value`.
template <typename List, typename Key>
std::ptrdiff_t recordingUpperBound(const List& list, std::int64_t value, Key key) {
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = static_cast<std::ptrdiff_t>(std::size(list));
    while (low < high) {
        const std::ptrdiff_t middle = low + (high - low) / 2;
        if (value < static_cast<std::int64_t>(key(list[static_cast<std::size_t>(middle)])))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// JSON forms: keys are the field names, written in sorted order; an absent value leaves its key
// out (an empty `hidden` stays present); reading fills in no default and checks no range.
void json_form(pimo_capture_core::json::Enum<LayerCorner>& form);
void json_form(pimo_capture_core::json::Enum<CameraLayerSettings::Shape>& form);
void json_form(pimo_capture_core::json::Enum<CameraLayerSettings::Aspect>& form);
void json_form(pimo_capture_core::json::Record<CameraPosition>& form);
void json_form(pimo_capture_core::json::Record<SourceTimeRange>& form);
void json_form(pimo_capture_core::json::Record<CameraLayerSettings::Framing>& form);
void json_form(pimo_capture_core::json::Record<CameraLayerSettings>& form);
void json_form(pimo_capture_core::json::Record<RecordingLayerSettings>& form);

}  // namespace pimo_capture_native
