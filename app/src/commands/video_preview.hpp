// Video preview commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "core/src/geometry.hpp"
#include "core/src/video_edit/id.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/preview.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_lib::commands::video_preview {

namespace core = pimo_capture_core;

// The ranges are in source time and leave out what was cut: a 10 s source with seconds 4 to 6
// removed is passed as 0 to 4 and 6 to 10, holding 8 s. `layers` may be null here, unlike in
// `video_preview_layers`.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId, std::uint32_t,
                              std::vector<core::video_edit::timing::TimeRange>,
                              std::optional<core::video_edit::layers::RecordingLayers>>
    video_preview_timeline{
        63,
        "video_preview_timeline",
        {"session", "revision", "segments", "layers"},
        "Window. Plays `segments` (the kept source ranges) as revision `revision`, with `layers` "
        "until `video_preview_layers` changes them; answers once the player has taken it."};
// `rect` is a required argument even when `hidden` is true, so the caller has to send some
// rectangle in both cases.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId, core::geometry::Rect, bool>
    video_preview_frame{64,
                        "video_preview_frame",
                        {"session", "rect", "hidden"},
                        "Window. Places the native preview under the page at `rect`, or hides it."};
// With 7 already applied, a request numbered 6 that arrives late is ignored. `playing` states the
// wanted condition and is not a toggle, so repeating it does not flip playback. A null `seek`
// means the position did not move.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId, std::uint32_t, bool,
                              std::optional<core::video_edit::preview::VideoPreviewSeek>>
    video_preview_transport{
        65,
        "video_preview_transport",
        {"session", "sequence", "playing", "seek"},
        "The state the editor wants: playing or not, and where, if it moved. Requests carry an "
        "increasing `sequence`; the player applies only the newest."};
// `layers` is the full replacement set and cannot be null. The request is ordered by `sequence`,
// while the timeline is identified by `revision`; they are separate arguments of separate
// commands.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId, std::uint32_t,
                              core::video_edit::layers::RecordingLayers>
    video_preview_layers{66,
                         "video_preview_layers",
                         {"session", "sequence", "layers"},
                         "Window. Replaces the preview's layers."};

// Enters the four commands numbered 63 to 66, which sit between the video editor's 62 and the
// title bar's 67.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(video_preview_timeline);
    catalogue.declare(video_preview_frame);
    catalogue.declare(video_preview_transport);
    catalogue.declare(video_preview_layers);
}

}  // namespace pimo_capture_lib::commands::video_preview
