/*
 * Carries the editor's preview commands to the native module and its reports back. Edits and layer
 * styling go out as JSON, transport and placement as plain numbers, with the session number
 * telling the native side which preview is meant. In the other direction, on_report packs the
 * native values into one PreviewReport and calls the handler kept in HANDLER, which set_handler
 * must have filled first. The platform object's methods at the end only forward.
 */
#include "platform-linux/src/video_preview.hpp"

#include <algorithm>

#include "core/src/json.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::video_preview {

using pimo_capture_core::Error;

void json_form(pimo_capture_core::json::Record<PreviewTimelineRequest>& form) {
    form.field("source", &PreviewTimelineRequest::source);
    form.field("segments", &PreviewTimelineRequest::segments);
    form.field("layers", &PreviewTimelineRequest::layers);
}

void frame(GtkWindow* window, std::uint32_t session, const pimo_capture_core::geometry::Rect& rect,
           bool hidden) {
    vq_video_preview_frame(window, session, hidden, rect.x, rect.y, rect.width, rect.height);
}

pimo_capture_core::Result<void> timeline(std::uint32_t session, std::uint32_t revision,
                                         const std::filesystem::path& source,
                                         const std::vector<TimeRange>& segments,
                                         const std::optional<RecordingLayers>& layers) {
    // JSON would carry a NUL as an escape, and the native side's path would end at it.
    if (source.native().find('\0') != std::string::npos)
        return std::unexpected(Error::invalid_request("path contains NUL"));
    auto request = pimo_capture_core::json::write(PreviewTimelineRequest{source, segments, layers});
    // A request that cannot be written as JSON counts as the caller's mistake, like the NUL check
    // above, and the native side is not asked.
    if (!request)
        return std::unexpected(Error::invalid_request(std::string(request.error().text())));
    ffi::ErrorBuffer error;
    if (!vq_video_preview_timeline(session, revision, request->c_str(), error.data(),
                                   error.capacity()))
        return std::unexpected(error.error());
    return {};
}

// An absent seek is sent as a false flag with two zeros. The flag is what counts: a real seek to 0
// ms also sends 0.0 as its position, but with the flag true.
void transport(std::uint32_t session, std::uint32_t sequence, bool playing,
               const std::optional<VideoPreviewSeek>& seek) {
    vq_video_preview_transport(session, sequence, playing, seek.has_value(),
                               seek ? seek->source_ms : 0.0, seek ? seek->tolerance_ms : 0.0);
}

// The native call returns nothing, so success here means only that the styling was sent, not that
// it was accepted.
pimo_capture_core::Result<void> layers(std::uint32_t session, std::uint32_t sequence,
                                       const RecordingLayers& settings) {
    auto json = pimo_capture_core::json::write(settings);
    if (!json)
        return std::unexpected(Error::platform(std::string(json.error().text())));
    // The text is passed as a C string, which would end at the first NUL and give the native side
    // cut-off JSON. The error names the byte index counted from 0, so a NUL in the thirteenth byte
    // is reported at position 12.
    if (const auto nul = json->find('\0'); nul != std::string::npos)
        return std::unexpected(
            Error::platform("nul byte found in provided data at position: " + std::to_string(nul)));
    vq_video_preview_layers(session, sequence, json->c_str());
    return {};
}

void close() {
    vq_video_preview_close();
}

// The slot is filled before the native callback is registered, so the first report already finds
// its handler. When fill returns false, nothing is registered.
void set_handler(std::function<ReportHandler> handler) {
    if (HANDLER.fill(std::move(handler)))
        vq_set_video_preview_handler(&on_report);
}

void on_report(std::uint32_t session, std::uint32_t revision, std::uint32_t sequence,
               std::uint32_t phase, double output_ms, double rate, double host_ms,
               double sent_host_ms, bool camera_visible, const char* message) noexcept {
    const auto* handler = HANDLER.get();
    // Without a handler the report is dropped before anything is built.
    if (handler == nullptr)
        return;
    PreviewReport report;
    // A null message leaves the report's message at its default.
    if (message != nullptr)
        report.message = ffi::lossy_text(message);
    report.clock = {output_ms, rate, host_ms, sent_host_ms};
    report.session = session;
    report.revision = revision;
    report.sequence = sequence;
    report.camera_visible = camera_visible;
    // A phase above the known range is reported as failed: 2 stays 2, while 7 becomes 4.
    report.phase = std::min(phase, kPhaseFailed);
    // The handler is foreign code running inside a noexcept function, where an escaping exception
    // would end the program; guard stops it here.
    ffi::guard("video preview", [&] { (*handler)(report); });
}

}  // namespace pimo_capture_platform_linux::video_preview

namespace pimo_capture_platform_linux {

void LinuxPlatform::set_preview_report_handler(std::function<ReportHandler> handler) {
    video_preview::set_handler(std::move(handler));
}

pimo_capture_core::Result<void> LinuxPlatform::load_preview_timeline(
    std::uint32_t session, std::uint32_t revision, const std::filesystem::path& source,
    const std::vector<pimo_capture_core::video_edit::timing::TimeRange>& segments,
    const std::optional<pimo_capture_core::video_edit::layers::RecordingLayers>& layers) {
    return video_preview::timeline(session, revision, source, segments, layers);
}

void LinuxPlatform::preview_transport(
    std::uint32_t session, std::uint32_t sequence, bool playing,
    const std::optional<pimo_capture_core::video_edit::preview::VideoPreviewSeek>& seek) {
    video_preview::transport(session, sequence, playing, seek);
}

pimo_capture_core::Result<void> LinuxPlatform::preview_layers(
    std::uint32_t session, std::uint32_t sequence,
    const pimo_capture_core::video_edit::layers::RecordingLayers& settings) {
    return video_preview::layers(session, sequence, settings);
}

void LinuxPlatform::close_preview() {
    video_preview::close();
}

void LinuxPlatform::frame_preview(GtkWindow* window, std::uint32_t session,
                                  const pimo_capture_core::geometry::Rect& rect, bool hidden) {
    video_preview::frame(window, session, rect, hidden);
}

}  // namespace pimo_capture_platform_linux
