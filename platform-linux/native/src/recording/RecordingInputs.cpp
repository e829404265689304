// The bridge of the recording setup's device lists: `vq_recording_audio_inputs` and
// `vq_recording_camera_inputs`. Each blocks its caller (never the main thread) for at most 120 s
// and answers the catalog as JSON after its operation.
#include <chrono>
#include <string>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/audio/AudioInputs.hpp"
#include "platform-linux/native/src/camera/CameraSource.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {
namespace {

constexpr auto kInputsTimeLimit = std::chrono::seconds(120);
constexpr const char* kMicrophoneRequestTimedOut = "Microphone permission request timed out";
constexpr const char* kCameraRequestTimedOut = "Camera permission request timed out";

template <typename Answer>
bool answerInputs(const char* timedOut, Answer answer, vq_buffer** reply, char* error,
                  intptr_t capacity) {
    auto outcome = runBlocking(kInputsTimeLimit, std::string(timedOut), std::nullopt,
                               [answer = std::move(answer)](std::stop_token) { return answer(); });
    if (!outcome) {
        writeError(outcome.error(), error, capacity);
        return false;
    }
    if (reply != nullptr)
        *reply = vq_buffer::retained(std::move(*outcome));
    return true;
}

// The cameras of the recording cameras' source; no desktop has a camera settings pane, so
// operation 2 fails.
std::expected<std::string, std::string> cameraSourceAnswer(std::uint32_t operation) {
    if (operation == 2)
        return std::unexpected(kCouldNotOpenCameraSettings);
    return cameraInputsJson(recordingCameraSource()->devices());
}

}  // namespace
}  // namespace pimo_capture_native

VQ_API bool vq_recording_audio_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                      intptr_t capacity) {
    using namespace pimo_capture_native;
    return answerInputs(
        kMicrophoneRequestTimedOut, [operation] { return audioInputsAnswer(operation); }, reply,
        error, capacity);
}

VQ_API bool vq_recording_camera_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                       intptr_t capacity) {
    using namespace pimo_capture_native;
    return answerInputs(
        kCameraRequestTimedOut, [operation] { return cameraSourceAnswer(operation); }, reply, error,
        capacity);
}
