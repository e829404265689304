// The export plan: the editor's description of an edited video (the kept stretches of the source,
// the overlay images painted over the result and when, the encoding and the layer settings), and
// the checks that every plan passes before an exporter sees it. The overlay pixels travel beside
// the plan, never inside its JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/video_edit/info.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_core::video_edit::plan {

using timing::TimeRange;

// The limits a plan is held to: overlays and their pixels bound the memory one export holds.
inline constexpr std::size_t kMaxOverlays = 512;
inline constexpr std::uint64_t kMaxOverlayBytes = 805'306'368;  // 768 MiB
inline constexpr std::uint32_t kMinOutputMs = 100;

/// Where one overlay image goes: its top-left corner and size in video pixels, and when it
/// shows on the output timeline. The pixels travel separately (never through JSON).
struct OverlayPlacement {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // Equal to the overlay image's size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Output time; at least one, overlapping and in any order.
    std::vector<TimeRange> ranges;
    bool operator==(const OverlayPlacement&) const = default;
};

enum class VideoExportQuality : std::uint8_t { High, Compact };

/// Encoding choices; the adapter maps quality to its native encoder preset.
struct VideoExportSettings {
    VideoExportQuality quality = VideoExportQuality::High;
    // The output keeps the source's audio.
    bool include_audio = true;
    bool operator==(const VideoExportSettings&) const = default;
};

// One validated overlay joined with its pixels; its size is the image's.
struct ExportOverlay {
    image::RgbaImage image;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::vector<TimeRange> ranges;
    bool operator==(const ExportOverlay&) const = default;
};

// What an export job needs of a plan besides its settings and layers.
struct ValidatedExportPlan {
    // Source time, in playback order, as the plan gave them.
    std::vector<TimeRange> segments;
    // In paint order, the last on top.
    std::vector<ExportOverlay> overlays;
    bool operator==(const ValidatedExportPlan&) const = default;
};

/// An export request as the editor describes it. Overlays are in paint order (last on top).
struct VideoExportPlan {
    // The kept stretches of the source, in playback order.
    std::vector<TimeRange> segments;
    // The i-th overlay's pixels are the i-th image handed to `validate`.
    std::vector<OverlayPlacement> overlays;
    VideoExportSettings settings;
    std::optional<layers::RecordingLayers> layers;

    // Checks the plan and its overlay images (one per overlay, in order) against the video, the
    // first failure deciding the `Error::InvalidRequest` text: the segments, the layers, then
    // "every overlay needs exactly one image", "too many overlays" (above 512), "overlays are too
    // large" (above 768 MiB of pixels in all), then each overlay in paint order. On success the
    // segments and the pixel buffers move into the result, never copied; the caller keeps the
    // settings and layers it took out beforehand.
    static Result<ValidatedExportPlan> validate(VideoExportPlan plan,
                                                std::vector<image::RgbaImage> images,
                                                const VideoInfo& video);

    bool operator==(const VideoExportPlan&) const = default;
};

// The kept segments alone: "the edited video is too short" (none, or under 100 ms in all), "a
// segment is empty or outside the video", "segments overlap or are out of order" (a segment may
// start where the previous one ends); each segment's own test comes before its comparison with
// the one before.
Result<void> validate_segments(std::span<const TimeRange> segments, const VideoInfo& video);

// One overlay against its image, the video's size and the output's length: "an overlay image
// does not match its size", "an overlay lies outside the video" (empty, or crossing the right or
// bottom edge), "an overlay shows at no time, or past the end".
Result<void> validate_overlay(const OverlayPlacement& overlay, const image::RgbaImage& image,
                              const VideoInfo& video, std::uint32_t output_length_ms);

/// Control metadata in the binary upload; overlay pixels follow it.
//
// The JSON part of the upload that starts an export; the application's export route reads it from
// JSON text, where a key given twice is refused.
struct VideoExportRequest {
    VideoExportPlan plan;
    std::string destination;
    bool operator==(const VideoExportRequest&) const = default;
};

// JSON forms, keys in the order above. A plan without "settings" reads as high quality with audio,
// one without "layers" (or with null) as no layers; its array form may stop after the overlays.
void json_form(json::Record<OverlayPlacement>& form);
void json_form(json::Enum<VideoExportQuality>& form);
void json_form(json::Record<VideoExportSettings>& form);
void json_form(json::Record<VideoExportPlan>& form);
void json_form(json::Record<VideoExportRequest>& form);

}  // namespace pimo_capture_core::video_edit::plan
