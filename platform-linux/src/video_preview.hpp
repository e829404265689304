// The video editor's native preview: placing its view under the editor's page, loading an edit,
// its transport and live layers, closing it, and its reports (where the picture is on the output
// timeline, how fast it moves, and the phase of the player).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/ports/video_preview.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/preview.hpp"
#include "core/src/video_edit/timing.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::video_preview {

using pimo_capture_core::video_edit::layers::RecordingLayers;
using pimo_capture_core::video_edit::preview::PreviewClock;
using pimo_capture_core::video_edit::preview::VideoPreviewSeek;
using pimo_capture_core::video_edit::timing::TimeRange;

// What the native preview loads: the media, the kept ranges in timeline order, and the layer
// styling of a recording project. Written compact, keys in this order.
struct PreviewTimelineRequest {
    std::filesystem::path source;
    std::vector<TimeRange> segments;
    // Written as null when absent.
    std::optional<RecordingLayers> layers;
    bool operator==(const PreviewTimelineRequest&) const = default;
};

void json_form(pimo_capture_core::json::Record<PreviewTimelineRequest>& form);

// Puts the preview's view under `window`'s page at the page's `rect`, or out of sight when
// `hidden` (the rectangle still passed). Main thread only.
void frame(GtkWindow* window, std::uint32_t session, const pimo_capture_core::geometry::Rect& rect,
           bool hidden);

// Loads the edit into the preview and waits until the native side has opened the media and
// built the timeline (up to 60 s): never on the main thread. A source path that cannot be sent
// fails with `InvalidRequest` before the native side is asked.
pimo_capture_core::Result<void> timeline(std::uint32_t session, std::uint32_t revision,
                                         const std::filesystem::path& source,
                                         const std::vector<TimeRange>& segments,
                                         const std::optional<RecordingLayers>& layers);

// Play or pause, and seek when `seek` is given; the native side drops an older sequence or
// another session. Any thread.
void transport(std::uint32_t session, std::uint32_t sequence, bool playing,
               const std::optional<VideoPreviewSeek>& seek);

// Changed layer styling for the open preview; the native side validates it. Any thread.
pimo_capture_core::Result<void> layers(std::uint32_t session, std::uint32_t sequence,
                                       const RecordingLayers& settings);

// Closes the preview (the editor closed, or its file goes to the Trash). Any thread.
void close();

// Phases of the preview: 0 idle or loading, 1 paused, 2 playing, 3 ended, 4 failed.
inline constexpr std::uint32_t kPhaseFailed = 4;

using pimo_capture_core::ports::PreviewReport;

using ReportHandler = void(const PreviewReport& report);

inline ffi::HandlerSlot<ReportHandler> HANDLER;

void set_handler(std::function<ReportHandler> handler);

// Called by the native module on the main thread; `message` may be null.
void on_report(std::uint32_t session, std::uint32_t revision, std::uint32_t sequence,
               std::uint32_t phase, double output_ms, double rate, double host_ms,
               double sent_host_ms, bool camera_visible, const char* message) noexcept;

}  // namespace pimo_capture_platform_linux::video_preview
