/*
 * Describes the preview player's phase, clock and seek request for JSON, and tells whether a clock
 * is fit to send. JSON has no NaN or infinity, and the clock's form does not test for them, so
 * `is_finite` has to be asked before a clock is written.
 */
#include "core/src/video_edit/preview.hpp"

#include <cmath>

#include "core/src/json.hpp"

namespace pimo_capture_core::video_edit::preview {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::video_edit::preview";

}  // namespace

// One bad number spoils the whole map, output = `output_ms` + `rate` × (now − `host_ms`): with
// 2,000, 1 and 10,000, host time 10,500 gives 2,500. A stopped clock, rate 0, is finite and
// passes.
bool PreviewClock::is_finite() const {
    return std::isfinite(output_ms) && std::isfinite(rate) && std::isfinite(host_ms) &&
           std::isfinite(sent_host_ms);
}

void json_form(json::Enum<PreviewPhase>& form) {
    form.type("PreviewPhase", kModule,
              "Where the preview player is: loading a timeline, unable to, or showing it paused,\n"
              "playing, or stopped at its end.");
    form.variant(PreviewPhase::Loading, "Loading");
    form.variant(PreviewPhase::Paused, "Paused");
    form.variant(PreviewPhase::Playing, "Playing");
    form.variant(PreviewPhase::Ended, "Ended");
    form.variant(PreviewPhase::Failed, "Failed");
}

void json_form(json::Record<PreviewClock>& form) {
    form.type(
        "PreviewClock", kModule,
        "The player's clock as one affine map: output time `output_ms` at host time `host_ms`,\n"
        "running at `rate` (0 while stopped). `sent_host_ms` is when it was reported, so the "
        "page\ncan relate the host clock to its own. Host times are the system's uptime clock, in "
        "ms.");
    form.field("output_ms", &PreviewClock::output_ms);
    form.field("rate", &PreviewClock::rate);
    form.field("host_ms", &PreviewClock::host_ms);
    form.field("sent_host_ms", &PreviewClock::sent_host_ms);
}

void json_form(json::Record<VideoPreviewSeek>& form) {
    form.type("VideoPreviewSeek", "pimo_capture_lib::video_editor::preview",
              "Where a transport request moves the video: a source time, and how far from it the "
              "frame\nshown may be (a scrub takes a nearby frame; a click wants the exact one). "
              "Milliseconds.");
    // Source time, unlike the clock's output time: with 0–1,000 and 3,000–5,000 kept, source 3,500
    // is output 1,500.
    form.field("source_ms", &VideoPreviewSeek::source_ms);
    form.field("tolerance_ms", &VideoPreviewSeek::tolerance_ms);
}

}  // namespace pimo_capture_core::video_edit::preview
