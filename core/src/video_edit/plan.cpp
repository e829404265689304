/*
 * Holds an export plan and its overlay images against the source video, joins each placement with
 * its pixels for the export job, and describes the plan's records for JSON. The order of the
 * checks matters: the segments come first because the output length is counted from them, and the
 * overlay times are then held against that length. The image count must match before placements
 * and images are paired by index. The first failure ends the validation, and the plan and images
 * it was given by value are dropped with it.
 */
#include "core/src/video_edit/plan.hpp"

#include <algorithm>

#include "core/src/json.hpp"

namespace pimo_capture_core::video_edit::plan {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::video_edit::plan";

// A `std::unexpected` converts to a `Result` of another value type, so one helper serves the
// checks that return nothing and the one that returns a validated plan.
std::unexpected<Error> refused(std::string text) {
    return std::unexpected(Error::invalid_request(std::move(text)));
}

// An unsigned sum that wraps comes out below `a`. Sticking at the maximum keeps an overflowing
// total above the byte limit instead of letting it pass as a small one.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a + b < a ? UINT64_MAX : a + b;
}

}  // namespace

Result<void> validate_segments(std::span<const TimeRange> segments, const VideoInfo& video) {
    if (segments.empty())
        return refused("the edited video is too short");
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const TimeRange& segment = segments[i];
        // `is_empty` also catches a reversed range. Once start is below end, testing the end alone
        // bounds both: in a 5,000 ms video, 4,000–5,000 passes because the end is exclusive.
        if (segment.is_empty() || segment.end_ms > video.duration_ms)
            return refused("a segment is empty or outside the video");
        // Touching is allowed: 1,000–2,000 may follow 0–1,000, but 999–2,000 may not.
        if (i > 0 && segment.start_ms < segments[i - 1].end_ms)
            return refused("segments overlap or are out of order");
    }
    // The segments are now known to be disjoint and inside the video, so their sum cannot exceed
    // its duration. Two segments of 50 ms just pass; 60 and 30 ms do not.
    if (timing::output_length_ms(segments) < kMinOutputMs)
        return refused("the edited video is too short");
    return {};
}

Result<void> validate_overlay(const OverlayPlacement& overlay, const image::RgbaImage& image,
                              const VideoInfo& video, std::uint32_t output_length_ms) {
    // `ExportOverlay` carries no size of its own, so after this the image's size stands for the
    // placement's.
    if (image.width() != overlay.width || image.height() != overlay.height)
        return refused("an overlay image does not match its size");
    // On a video 1,920 wide, a width of 20 fits at x 1,900 and not at 1,901.
    if (overlay.width == 0 || overlay.height == 0 ||
        !timing::ends_within(overlay.x, overlay.width, video.width) ||
        !timing::ends_within(overlay.y, overlay.height, video.height))
        return refused("an overlay lies outside the video");
    // These ranges count output time, after the cuts: with 3,000 ms kept from a 10,000 ms source,
    // 2,500–3,000 fits and 2,500–3,001 does not.
    const auto shows_in_output = [&](const TimeRange& range) {
        return !range.is_empty() && range.end_ms <= output_length_ms;
    };
    // `all_of` is true for an empty list, so having no range needs its own test.
    if (overlay.ranges.empty() || !std::ranges::all_of(overlay.ranges, shows_in_output))
        return refused("an overlay shows at no time, or past the end");
    return {};
}

Result<ValidatedExportPlan> VideoExportPlan::validate(VideoExportPlan plan,
                                                      std::vector<image::RgbaImage> images,
                                                      const VideoInfo& video) {
    if (auto segments = validate_segments(plan.segments, video); !segments)
        return std::unexpected(std::move(segments.error()));
    if (plan.layers) {
        if (auto layers = plan.layers->validate(); !layers)
            return std::unexpected(std::move(layers.error()));
    }
    if (plan.overlays.size() != images.size())
        return refused("every overlay needs exactly one image");
    if (plan.overlays.size() > kMaxOverlays)
        return refused("too many overlays");
    std::uint64_t overlay_bytes = 0;
    for (const image::RgbaImage& image : images)
        overlay_bytes = saturating_add(overlay_bytes, image.pixels().size());
    if (overlay_bytes > kMaxOverlayBytes)
        return refused("overlays are too large");

    // Must be counted before the segments are moved out below.
    const std::uint32_t output_length_ms = timing::output_length_ms(plan.segments);
    ValidatedExportPlan validated;
    validated.overlays.reserve(plan.overlays.size());
    for (std::size_t i = 0; i < plan.overlays.size(); ++i) {
        OverlayPlacement& overlay = plan.overlays[i];
        // The image and ranges are checked while still in place; the move below leaves them
        // unusable in the plan.
        if (auto checked = validate_overlay(overlay, images[i], video, output_length_ms); !checked)
            return std::unexpected(std::move(checked.error()));
        validated.overlays.push_back(
            ExportOverlay{std::move(images[i]), overlay.x, overlay.y, std::move(overlay.ranges)});
    }
    validated.segments = std::move(plan.segments);
    return validated;
}

void json_form(json::Record<OverlayPlacement>& form) {
    form.type(
        "OverlayPlacement", kModule,
        "Where one overlay image goes: its top-left corner and size in video pixels, and when "
        "it\nshows on the output timeline. The pixels travel separately (never through "
        "JSON).");
    form.field("x", &OverlayPlacement::x);
    form.field("y", &OverlayPlacement::y);
    form.field("width", &OverlayPlacement::width);
    form.field("height", &OverlayPlacement::height);
    form.field("ranges", &OverlayPlacement::ranges);
}

void json_form(json::Enum<VideoExportQuality>& form) {
    form.type("VideoExportQuality", kModule);
    form.variant(VideoExportQuality::High, "High");
    form.variant(VideoExportQuality::Compact, "Compact");
}

void json_form(json::Record<VideoExportSettings>& form) {
    form.type("VideoExportSettings", kModule,
              "Encoding choices; the adapter maps quality to its native encoder preset.");
    form.field("quality", &VideoExportSettings::quality);
    form.field("include_audio", &VideoExportSettings::include_audio);
}

void json_form(json::Record<VideoExportPlan>& form) {
    form.type("VideoExportPlan", kModule,
              "An export request as the editor describes it. Overlays are in paint order (last on "
              "top).");
    form.field("segments", &VideoExportPlan::segments);
    form.field("overlays", &VideoExportPlan::overlays);
    // The two optional fields stand last so that the array form can end before them; moving one
    // forward would change which element is read as which field.
    form.field("settings", &VideoExportPlan::settings).default_when_missing();
    form.field("layers", &VideoExportPlan::layers).default_when_missing();
}

void json_form(json::Record<VideoExportRequest>& form) {
    form.type("VideoExportRequest", "pimo_capture_lib::video_editor::media",
              "Control metadata in the binary upload; overlay pixels follow it.");
    form.field("plan", &VideoExportRequest::plan);
    form.field("destination", &VideoExportRequest::destination);
}

}  // namespace pimo_capture_core::video_edit::plan
