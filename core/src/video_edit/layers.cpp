/*
 * Checks the camera, cursor and keyboard settings laid over a recording, and describes their JSON
 * forms. RecordingLayers::validate is the entry point: it tests its own sizes and then passes on
 * to the camera, which tests its layout before its camera-off ranges. The forms give the allowed
 * ranges only as documentation text, so values read from JSON must still go through validate
 * before use. Nothing here keeps state; each check reads just the object it is given.
 */
#include "core/src/video_edit/layers.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::video_edit::layers {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::video_edit::layers";

// Full travel in basis points, so 2,500 is a quarter of the way and 10,000 the far edge.
constexpr std::uint16_t kWholeTravel = 10'000;
constexpr std::size_t kMaxHiddenRanges = 1'024;

// Both ends are included: a camera size of 10 or 45 passes, 9 or 46 does not.
constexpr bool within(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
    return value >= low && value <= high;
}

// The optional parts are tested only when present, since an absent one stands for the older
// default look. Positions need no lower bound because the values are unsigned.
bool is_layout(const CameraLayer& camera) {
    if (!within(camera.size, 10, 45))
        return false;
    if (camera.position && (camera.position->x > kWholeTravel || camera.position->y > kWholeTravel))
        return false;
    if (camera.roundness && *camera.roundness > 50)
        return false;
    if (camera.framing && (!within(camera.framing->zoom, 100, 300) ||
                           camera.framing->x > kWholeTravel || camera.framing->y > kWholeTravel))
        return false;
    return true;
}

// In order with at least 1 ms between neighbours, none empty, at most 1,024.
bool are_camera_off_ranges(const std::vector<TimeRange>& hidden) {
    // Starting at 1 lets an empty list or a single range skip the comparison. Ranges that touch
    // are refused as well: 0–500 followed by 500–900 fails because 500 >= 500, while 0–500
    // followed by 501–900 passes. Two touching ranges have to be given as one.
    for (std::size_t i = 1; i < hidden.size(); ++i) {
        if (hidden[i - 1].end_ms >= hidden[i].start_ms)
            return false;
    }
    // The limit itself is allowed: 1,024 ranges pass and 1,025 fail.
    if (hidden.size() > kMaxHiddenRanges)
        return false;
    // Comparing neighbours says nothing about a single range, so emptiness needs its own pass. An
    // empty list is valid and means the camera is never off.
    for (const TimeRange& range : hidden) {
        if (range.is_empty())
            return false;
    }
    return true;
}

}  // namespace

// With both parts wrong, the layout error is the one reported. The ranges are not held against the
// video's length, which this type does not know.
Result<void> CameraLayer::validate() const {
    if (!is_layout(*this))
        return std::unexpected(Error::invalid_request("invalid camera layout"));
    if (!are_camera_off_ranges(hidden))
        return std::unexpected(Error::invalid_request("invalid camera-off ranges"));
    return {};
}

// Sizes are tested even when the cursor or keyboard layer is switched off, and a camera is tested
// even when it is not visible, so switching a layer on later can't bring out a bad value.
Result<void> RecordingLayers::validate() const {
    if (!within(cursor_size, 50, 300) || !within(keyboard_size, 50, 200))
        return std::unexpected(Error::invalid_request("invalid recording layer size"));
    // No camera is a valid state, so the sizes alone decide then.
    if (camera)
        return camera->validate();
    return {};
}

void json_form(json::Enum<LayerCorner>& form) {
    form.type("LayerCorner", kModule);
    form.variant(LayerCorner::TopLeft, "TopLeft");
    form.variant(LayerCorner::TopRight, "TopRight");
    form.variant(LayerCorner::BottomLeft, "BottomLeft");
    form.variant(LayerCorner::BottomRight, "BottomRight");
}

void json_form(json::Enum<CameraShape>& form) {
    form.type("CameraShape", kModule);
    form.variant(CameraShape::Circle, "Circle");
    form.variant(CameraShape::Rounded, "Rounded");
    form.variant(CameraShape::Square, "Square");
}

void json_form(json::Enum<CameraAspect>& form) {
    form.type("CameraAspect", kModule);
    form.variant(CameraAspect::Original, "Original");
    form.variant(CameraAspect::Classic, "Classic");
    form.variant(CameraAspect::Wide, "Wide");
}

void json_form(json::Record<CameraPosition>& form) {
    form.type("CameraPosition", kModule,
              "Top-left location as a fraction of the available travel, in basis points.\n"
              "Coordinates stay inside the canvas when its aspect ratio or camera size changes.");
    form.field("x", &CameraPosition::x);
    form.field("y", &CameraPosition::y);
}

void json_form(json::Record<CameraFraming>& form) {
    form.type("CameraFraming", kModule,
              "Zoom percent and the top-left crop's fraction of available source-image travel.\n"
              "This is independent of the camera frame's location on the screen.");
    form.field("zoom", &CameraFraming::zoom);
    form.field("x", &CameraFraming::x);
    form.field("y", &CameraFraming::y);
}

void json_form(json::Record<CameraSourceSize>& form) {
    form.type("CameraSourceSize", kModule);
    form.field("width", &CameraSourceSize::width);
    form.field("height", &CameraSourceSize::height);
}

void json_form(json::Record<CameraLayer>& form) {
    form.type("CameraLayer", kModule);
    form.field("visible", &CameraLayer::visible);
    form.field("corner", &CameraLayer::corner);
    // The bounds in this text must be kept in step with is_layout, which enforces them.
    form.field("size", &CameraLayer::size).doc("Percentage of the output width, bounded to 10–45.");
    form.field("shape", &CameraLayer::shape);
    form.field("mirror", &CameraLayer::mirror);
    // Projects saved before these existed lack them; absent keeps the look they had.
    form.field("position", &CameraLayer::position)
        .omit_when_absent()
        .default_when_missing()
        .doc("Missing in legacy projects; None uses the corner preset with its safe margin.");
    form.field("aspect", &CameraLayer::aspect)
        .omit_when_absent()
        .default_when_missing()
        .doc("Missing fields preserve legacy 4:3, automatic rounding and centered cropping.");
    form.field("roundness", &CameraLayer::roundness)
        .omit_when_absent()
        .default_when_missing()
        .doc("Radius as a percentage of the shortest frame side, 0–50.");
    form.field("framing", &CameraLayer::framing).omit_when_absent().default_when_missing();
    // Here a missing key gives the default empty list, so older projects show the camera
    // throughout.
    form.field("hidden", &CameraLayer::hidden)
        .omit_when_absent()
        .default_when_missing()
        .doc(
            "Where the camera is off: source-time ranges, in order, not touching. The\n"
            "recording keeps the camera's frames there; the output does not show them.");
}

void json_form(json::Record<RecordingLayers>& form) {
    form.type("RecordingLayers", kModule);
    // Not marked default_when_missing, unlike the later additions to the camera form.
    form.field("camera", &RecordingLayers::camera).doc("None means no camera source was captured.");
    form.field("cursor", &RecordingLayers::cursor);
    form.field("cursor_size", &RecordingLayers::cursor_size)
        .doc("Percentage of the recorded cursor size.");
    form.field("clicks", &RecordingLayers::clicks);
    form.field("spotlight", &RecordingLayers::spotlight);
    form.field("keyboard", &RecordingLayers::keyboard);
    form.field("keyboard_corner", &RecordingLayers::keyboard_corner);
    form.field("keyboard_size", &RecordingLayers::keyboard_size);
}

void json_form(json::Record<RecordingLayerInfo>& form) {
    form.type("RecordingLayerInfo", kModule);
    form.field("defaults", &RecordingLayerInfo::defaults);
    form.field("keyboard_captured", &RecordingLayerInfo::keyboard_captured);
    // This field and the camera source size may be missing when read, but they are not marked for
    // omission when written.
    form.field("warnings", &RecordingLayerInfo::warnings).default_when_missing();
    form.field("camera_source_size", &RecordingLayerInfo::camera_source_size)
        .default_when_missing()
        .doc("Oriented size of the first recorded camera source; never taken from saved edits.");
}

}  // namespace pimo_capture_core::video_edit::layers
