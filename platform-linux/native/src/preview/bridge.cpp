// The bridge functions of the video editor's preview: each reaches the one preview on the main
// thread in the way its entry-point kind allows.
#include <chrono>
#include <memory>

#include "core/src/json.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/preview/NativeEditorPreview.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"
// Last: Xlib's macros would clash with the names above.
#include "platform-linux/native/src/x11/Displays.hpp"

namespace {

using pimo_capture_native::NativeEditorPreview;
using pimo_capture_native::RecordingError;

// Limit handed to awaitTimeline with each timeline request.
constexpr auto kTimelineLimit = std::chrono::seconds(60);

// A null C string reads as empty text, since building a string_view from null is undefined. The
// view borrows the caller's memory, so it has to be used up before the bridge call returns.
std::string_view textOf(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

}  // namespace

extern "C" {

// Demands the main thread instead of hopping to it as the transport, layers and close calls do.
VQ_API void vq_set_video_preview_handler(vq_video_preview_callback callback) {
    pimo_capture_native::requireMainThread();
    NativeEditorPreview::shared().setHandler(callback);
}

VQ_API void vq_video_preview_frame(GtkWindow* window, uint32_t session, bool hidden, double x,
                                   double y, double width, double height) {
    // The rectangle and session are captured by reference, which relies on the callback running
    // before this function returns.
    pimo_capture_native::withShellWindow(window, [&](GtkWindow* shell) {
        NativeEditorPreview::shared().frame(shell, session, {x, y, width, height}, hidden);
    });
}

VQ_API bool vq_video_preview_timeline(uint32_t session, uint32_t revision, const char* request,
                                      char* error, intptr_t capacity) {
    namespace native = pimo_capture_native;
    // Decoding happens on the calling thread, before the preview is touched; a failure's text goes
    // into the caller's buffer of `capacity`.
    auto decoded = native::PreviewTimelineRequest::decode(native::utf8::lossy(textOf(request)));
    if (!decoded) {
        native::writeError(decoded.error(), error, capacity);
        return false;
    }
    // Layers are optional in a request; those present must pass their checks before any part of
    // the request reaches the preview.
    if (decoded->layers) {
        if (auto valid = decoded->layers->validate(); !valid) {
            native::writeError(valid.error().message, error, capacity);
            return false;
        }
    }
    // Passes a getter rather than the preview, so shared() runs where awaitTimeline calls it and
    // not here. shared_from_this() yields an owning pointer, which keeps the preview alive while
    // it is held.
    auto outcome = NativeEditorPreview::awaitTimeline(
        [] { return NativeEditorPreview::shared().shared_from_this(); }, session, revision,
        std::move(*decoded), kTimelineLimit);
    if (!outcome) {
        native::writeError(outcome.error().message, error, capacity);
        return false;
    }
    return true;
}

VQ_API void vq_video_preview_transport(uint32_t session, uint32_t sequence, bool playing,
                                       bool has_seek, double source_ms, double tolerance_ms) {
    // Without `has_seek` this stays empty, and `source_ms` and `tolerance_ms` are ignored.
    std::optional<pimo_capture_native::PreviewSeek> seek;
    if (has_seek)
        seek = pimo_capture_native::PreviewSeek{source_ms, tolerance_ms};
    // Captures locals by reference, so onMainThread has to finish the call before returning.
    pimo_capture_native::onMainThread(
        [&] { NativeEditorPreview::shared().transport(session, sequence, playing, seek); });
}

VQ_API void vq_video_preview_layers(uint32_t session, uint32_t sequence, const char* layers) {
    namespace native = pimo_capture_native;
    auto settings = pimo_capture_core::json::read<native::RecordingLayerSettings>(
        native::utf8::lossy(textOf(layers)));
    // No error channel: settings that do not read or do not pass their checks change nothing.
    if (!settings || !settings->validate())
        return;
    // The settings are moved out inside the lambda, so it can run once; they were parsed and
    // checked on the calling thread.
    native::onMainThread(
        [&] { NativeEditorPreview::shared().layers(session, sequence, std::move(*settings)); });
}

// Takes no session number: it closes the shared preview whichever session that is showing.
VQ_API void vq_video_preview_close(void) {
    pimo_capture_native::onMainThread([] { NativeEditorPreview::shared().close(); });
}

}  // extern "C"
