#include "platform-linux/src/video_preview.hpp"

#include <algorithm>

namespace pimo_capture_platform_linux::video_preview {

void set_handler(std::function<ReportHandler> handler) {
    if (HANDLER.fill(std::move(handler)))
        vq_set_video_preview_handler(&on_report);
}

void on_report(std::uint32_t session, std::uint32_t revision, std::uint32_t sequence,
               std::uint32_t phase, double output_ms, double rate, double host_ms,
               double sent_host_ms, bool camera_visible, const char* message) noexcept {
    const auto* handler = HANDLER.get();
    if (handler == nullptr)
        return;
    PreviewReport report;
    if (message != nullptr)
        report.message = ffi::lossy_text(message);
    report.clock = {output_ms, rate, host_ms, sent_host_ms};
    report.session = session;
    report.revision = revision;
    report.sequence = sequence;
    report.camera_visible = camera_visible;
    report.phase = std::min(phase, kPhaseFailed);
    ffi::guard("video preview", [&] { (*handler)(report); });
}

}  // namespace pimo_capture_platform_linux::video_preview
