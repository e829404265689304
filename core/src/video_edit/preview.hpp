// The records of the native preview under the video editor page: the validated timeline the
// editing service hands to the player, where the player stands and its clock, and where a
// transport request moves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "core/src/video_edit/id.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_core::video_edit::preview {

// What `VideoEditService::preview_timeline` gives once the timeline passed its checks; the caller
// turns it into the player's timeline request.
struct PreviewTimelinePlan {
    std::filesystem::path source;
    std::vector<timing::TimeRange> segments;
    std::optional<layers::RecordingLayers> layers;
    EditorSessionId session;
    bool operator==(const PreviewTimelinePlan&) const = default;
};

/// Where the preview player is: loading a timeline, unable to, or showing it paused,
/// playing, or stopped at its end.
enum class PreviewPhase : std::uint8_t { Loading, Paused, Playing, Ended, Failed };

/// The player's clock as one affine map: output time `output_ms` at host time `host_ms`,
/// running at `rate` (0 while stopped). `sent_host_ms` is when it was reported, so the page
/// can relate the host clock to its own. Host times are the system's uptime clock, in ms.
struct PreviewClock {
    double output_ms = 0;
    double rate = 0;
    double host_ms = 0;
    double sent_host_ms = 0;

    // All four numbers finite: only such a clock is forwarded to the page.
    bool is_finite() const;

    bool operator==(const PreviewClock&) const = default;
};

/// Where a transport request moves the video: a source time, and how far from it the frame
/// shown may be (a scrub takes a nearby frame; a click wants the exact one). Milliseconds.
//
// Read from the argument "seek" of the application's preview transport command, which checks
// that both numbers are finite and within 0 … 2^32 − 1.
struct VideoPreviewSeek {
    double source_ms = 0;
    double tolerance_ms = 0;
    bool operator==(const VideoPreviewSeek&) const = default;
};

// JSON forms: the phase as "loading" … "failed"; the clock as {"outputMs", "rate", "hostMs",
// "sentHostMs"} (a number that is not finite written as null); the seek as {"sourceMs",
// "toleranceMs"}, both required.
void json_form(json::Enum<PreviewPhase>& form);
void json_form(json::Record<PreviewClock>& form);
void json_form(json::Record<VideoPreviewSeek>& form);

}  // namespace pimo_capture_core::video_edit::preview
