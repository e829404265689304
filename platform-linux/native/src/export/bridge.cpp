// The export area's bridge functions: a video's facts, the blocking export of an edited video,
// and the hooks through which the file services reach a project's flat movie and poster frame.
#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/export/FlatMovieCache.hpp"
#include "platform-linux/native/src/export/ProjectPoster.hpp"
#include "platform-linux/native/src/export/VideoExportBridge.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

using namespace pimo_capture_native;

extern "C" {

// The outputs are written only on success; on failure only `error` is filled. The path is copied
// into the task, which therefore does not depend on the caller's string.
VQ_API bool vq_video_info(const char* path, uint32_t* duration_ms, int64_t* width, int64_t* height,
                          char* error, intptr_t capacity) {
    std::filesystem::path source(path);
    auto info =
        runBlocking(std::chrono::seconds(10), RecordingError("Reading the video timed out"),
                    std::nullopt, [source](std::stop_token) { return editedVideoInfo(source); });
    // Converting a double outside the int64_t range is undefined, so the size is checked before
    // the casts below. The limit 9.2e18 lies just under 2^63, about 9.223e18; infinities and NaN
    // fail the finite test.
    if (info && !(std::isfinite(info->size.width) && std::isfinite(info->size.height) &&
                  std::fabs(info->size.width) < 9.2e18 && std::fabs(info->size.height) < 9.2e18))
        info = std::unexpected(RecordingError("The video's picture size is not supported"));
    if (!info) {
        writeError(info.error().message, error, capacity);
        return false;
    }
    *duration_ms = info->durationMs;
    *width = static_cast<int64_t>(info->size.width);
    *height = static_cast<int64_t>(info->size.height);
    return true;
}

// Blocks until the export ends or is given up. `context` is handed back untouched, on this same
// thread and only during the call, so it need not live longer.
VQ_API int32_t vq_video_export(const char* request, const uint8_t* const* pixels, intptr_t count,
                               vq_export_progress progress, void* context, char* error,
                               intptr_t capacity) {
    auto reply = runVideoExport(request, pixels, count, [progress, context](float fraction) {
        return progress(context, fraction);
    });
    // A cancellation writes no text, so callers must tell the cases apart by the returned number:
    // 0 done, 1 failed, 2 cancelled.
    if (reply.result == ExportResult::failed)
        writeError(reply.error, error, capacity);
    return static_cast<int32_t>(reply.result);
}

}  // extern "C"

extern "C" VQ_API void vq_install_flat_movie_hook(void) {
    pimo_capture_native::recording_project_exports::installFlatMovieHook();
}

extern "C" VQ_API void vq_install_project_poster_hook(void) {
    pimo_capture_native::installProjectPosterHook();
}
