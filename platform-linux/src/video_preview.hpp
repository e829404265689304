// Reports of the video editor's native preview: where the picture is on the output timeline,
// how fast it moves, and the phase of the player.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/src/video_edit/preview.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::video_preview {

using pimo_capture_core::video_edit::preview::PreviewClock;

// Phases of the preview: 0 idle or loading, 1 paused, 2 playing, 3 ended, 4 failed.
inline constexpr std::uint32_t kPhaseFailed = 4;

struct PreviewReport {
    // The native error text of a failed preview.
    std::optional<std::string> message;
    PreviewClock clock;
    // The editor preview session the report is about.
    std::uint32_t session = 0;
    // The timeline revision the preview is showing.
    std::uint32_t revision = 0;
    // The last transport or layer sequence number the preview applied.
    std::uint32_t sequence = 0;
    bool camera_visible = false;
    // 0 to 4; a native value above 4 arrives as 4.
    std::uint32_t phase = 0;
    bool operator==(const PreviewReport&) const = default;
};

using ReportHandler = void(const PreviewReport& report);

inline ffi::HandlerSlot<ReportHandler> HANDLER;

void set_handler(std::function<ReportHandler> handler);

// Called by the native module on the main thread; `message` may be null.
void on_report(std::uint32_t session, std::uint32_t revision, std::uint32_t sequence,
               std::uint32_t phase, double output_ms, double rate, double host_ms,
               double sent_host_ms, bool camera_visible, const char* message) noexcept;

}  // namespace pimo_capture_platform_linux::video_preview
