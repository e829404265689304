// The port of the video editor's native preview: loading an edit, its transport and live layers,
// closing it, and its reports (where the picture is on the output timeline, how fast it moves, and
// the phase of the player). Placing its view under the editor's page is the adapter's, as it needs
// the native window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/preview.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_core::ports {

struct PreviewReport {
    // The native error text of a failed preview.
    std::optional<std::string> message;
    video_edit::preview::PreviewClock clock;
    // The editor preview session the report is about.
    std::uint32_t session = 0;
    // The timeline revision the preview is showing.
    std::uint32_t revision = 0;
    // The last transport or layer sequence number the preview applied.
    std::uint32_t sequence = 0;
    bool camera_visible = false;
    // Phases of the preview: 0 idle or loading, 1 paused, 2 playing, 3 ended, 4 failed; a native
    // value above 4 arrives as 4.
    std::uint32_t phase = 0;
    bool operator==(const PreviewReport&) const = default;
};

class VideoPreview {
  public:
    virtual ~VideoPreview() = default;
    using ReportHandler = void(const PreviewReport& report);
    // Installs the handler, which runs on the main thread; a second call is dropped.
    virtual void set_preview_report_handler(std::function<ReportHandler> handler) = 0;
    // Loads the edit into the preview and waits until the native side has opened the media and
    // built the timeline (up to 60 s): never on the main thread. A source path that cannot be
    // sent fails with `InvalidRequest` before the native side is asked.
    virtual Result<void> load_preview_timeline(
        std::uint32_t session, std::uint32_t revision, const std::filesystem::path& source,
        const std::vector<video_edit::timing::TimeRange>& segments,
        const std::optional<video_edit::layers::RecordingLayers>& layers) = 0;
    // Play or pause, and seek when `seek` is given; the native side drops an older sequence or
    // another session. Any thread.
    virtual void preview_transport(
        std::uint32_t session, std::uint32_t sequence, bool playing,
        const std::optional<video_edit::preview::VideoPreviewSeek>& seek) = 0;
    // Changed layer styling for the open preview; the native side validates it. Any thread.
    virtual Result<void> preview_layers(std::uint32_t session, std::uint32_t sequence,
                                        const video_edit::layers::RecordingLayers& settings) = 0;
    // Closes the preview (the editor closed, or its file goes to the Trash). Any thread.
    virtual void close_preview() = 0;
};

}  // namespace pimo_capture_core::ports
