// The camera area's bridge function: the camera bubble's setup preview.
#include <chrono>
#include <string>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace {

// Gives the shell a blocking C call for the shared camera preview, turning its outcome into a bool
// plus error text in the caller's buffer.
constexpr auto kPreviewTimeLimit = std::chrono::seconds(15);

}  // namespace

VQ_API bool vq_recording_camera_preview(const char* camera, char* error, intptr_t capacity) {
    using namespace pimo_capture_native;
    // Null and "" both end up as `std::nullopt` below. The lambda captures this copy by value, so
    // it never reads the caller's pointer.
    std::string id = camera != nullptr ? camera : "";
    auto outcome = runBlocking(kPreviewTimeLimit, RecordingError(kCameraPreviewTimedOut),
                               std::nullopt, [id](std::stop_token stop) {
                                   return RecordingCameraPreview::shared().show(
                                       id.empty() ? std::nullopt : std::optional(id), stop);
                               });
    if (outcome)
        return true;
    // `error` is written only on failure; on success the buffer stays as the caller left it.
    writeError(outcome.error().message, error, capacity);
    return false;
}
