// The recording area's bridge functions. `vq_recording_start` and `vq_recording_control` each
// block their caller (never the main thread) for at most 120 s while the operation runs on a
// thread of its own; every start and control but abort passes the operation runner, which refuses
// a second one. `vq_recording_recover` finishes, on its caller's thread, a recording that never
// stopped. The recording setup's device lists, `vq_recording_audio_inputs` and
// `vq_recording_camera_inputs`, each block their caller (never the main thread) for at most 120 s
// and answer the catalog as JSON after their operation.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/audio/AudioInputs.hpp"
#include "platform-linux/native/src/camera/CameraSource.hpp"
#include "platform-linux/native/src/recording/RecordingLayerInfo.hpp"
#include "platform-linux/native/src/recording/RecordingRecovery.hpp"
#include "platform-linux/native/src/recording/RecordingRunner.hpp"
#include "platform-linux/native/src/recording/RecordingSession.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {
namespace {

constexpr auto kOperationTimeLimit = std::chrono::seconds(120);
constexpr const char* kTimedOut = "Recording operation timed out";
constexpr const char* kUnknownControl = "Unknown recording control";

// The numbers are what callers of `vq_recording_control` pass as `action`. That function tests for
// abort with a bare 4, so renumbering abort here means changing it there too.
enum class Control : std::uint32_t { pause = 0, resume = 1, stop = 2, health = 3, abort = 4 };

// Runs `operation` through `runBlocking` and gives back its text, or writes the failure into
// `error` and returns nothing. A time-out and a failure of the operation itself arrive in the same
// form, so callers need only one check. The task owns the operation by move, so it needs nothing
// from this stack frame if the caller gives up first.
std::optional<std::string> runRecordingOperation(char* error, intptr_t capacity, bool serialized,
                                                 RecordingOperation operation) {
    auto outcome = runBlocking(
        kOperationTimeLimit, RecordingError(kTimedOut), std::nullopt,
        [serialized, op = std::move(operation)](
            std::stop_token stop) mutable -> std::expected<std::string, RecordingError> {
            // The stop token goes on to the operation on both paths. Only the serialized one can
            // be refused because another operation is under way.
            if (serialized)
                return RecordingOperations::shared().perform(std::move(stop), std::move(op));
            return op(std::move(stop));
        });
    if (!outcome) {
        writeError(outcome.error().message, error, capacity);
        return std::nullopt;
    }
    return std::move(*outcome);
}

// Carries out one control action on the recording `id`, on the thread `runRecordingOperation` gave
// it. Only stop answers with text; the other actions answer with an empty string.
std::expected<std::string, RecordingError> control(std::uint32_t id, std::uint32_t action,
                                                   std::stop_token stop) {
    // Handled before the session lookup, so that an abort cannot fail: with no current recording,
    // or one with another id, it does nothing and still succeeds. The id check keeps a late abort
    // from ending a newer recording.
    if (action == static_cast<std::uint32_t>(Control::abort)) {
        if (auto live = NativeRecording::current(); live && live->id() == id)
            live->abort();
        return std::string();
    }
    auto session = NativeRecording::session(id);
    if (!session)
        return std::unexpected(std::move(session.error()));
    auto& recording = **session;
    // Adapts the steps that have no result of their own to the common return type: success becomes
    // an empty string and the error is passed on unchanged.
    auto empty =
        [](std::expected<void, RecordingError> done) -> std::expected<std::string, RecordingError> {
        if (!done)
            return std::unexpected(std::move(done.error()));
        return std::string();
    };
    switch (static_cast<Control>(action)) {
        case Control::pause:
            return empty(recording.pause(std::move(stop)));
        case Control::resume:
            return empty(recording.resume(std::move(stop)));
        case Control::stop:
            return recording.stop(std::move(stop));
        case Control::health:
            return empty(recording.checkHealth());
        // Abort has returned above and is listed only to cover the enum. A number outside it, such
        // as 7, matches no case and also ends at the error below the switch.
        case Control::abort:
            break;
    }
    return std::unexpected(RecordingError(kUnknownControl));
}

constexpr auto kInputsTimeLimit = std::chrono::seconds(120);
constexpr const char* kMicrophoneRequestTimedOut = "Microphone permission request timed out";
constexpr const char* kCameraRequestTimedOut = "Camera permission request timed out";

// Shared body of the two device list calls. `answer` runs as the blocking task and gives either
// the JSON or an error text, the same type as `timedOut`, so both kinds of failure are written by
// one branch. On failure `reply` is left as it was.
template <typename Answer>
bool answerInputs(const char* timedOut, Answer answer, vq_buffer** reply, char* error,
                  intptr_t capacity) {
    auto outcome = runBlocking(kInputsTimeLimit, std::string(timedOut), std::nullopt,
                               [answer = std::move(answer)](std::stop_token) { return answer(); });
    if (!outcome) {
        writeError(outcome.error(), error, capacity);
        return false;
    }
    // A caller may pass no reply slot; the answer is then dropped and the call still succeeds.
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

using namespace pimo_capture_native;

// Turns the C arguments into a `NativeRecordingRequest` and starts it through the operation
// runner. Every text is copied into the request before the operation begins, because the operation
// may still be running after a time-out has returned control to the caller and its pointers.
VQ_API bool vq_recording_start(uint32_t id, uint32_t kind, uint32_t display, uint32_t window,
                               double x, double y, double width, double height, uint32_t quality,
                               uint32_t keystrokes, const char* destination, const char* audio,
                               const char* camera, char* error, intptr_t capacity) {
    // Read before the runner is touched: bad options never hold up another operation.
    auto options = decodeRecordingAudio(audio ? audio : "");
    if (!options) {
        writeError(kInvalidAudioOptions, error, capacity);
        return false;
    }
    NativeRecordingRequest request;
    request.id = id;
    request.kind = kind;
    request.display = display;
    request.window = window;
    request.rect = {x, y, width, height};
    // Out-of-range numbers are not errors here: a quality that `recordingQuality` does not know
    // becomes balanced, and a keystrokes value above 2, say 5, becomes 0.
    request.quality = recordingQuality(quality).value_or(RecordingQuality::balanced);
    request.keystrokes = keystrokes <= 2 ? keystrokes : 0;
    request.destination = destination ? destination : "";
    request.audio = std::move(*options);
    // Null and empty text both mean no camera and leave the field unset.
    if (camera && *camera)
        request.camera = std::string(camera);
    // X11 asks no permission to capture the screen, so no start is ever declined for it.
    return runRecordingOperation(
               error, capacity, true,
               [request = std::move(request)](
                   std::stop_token stop) -> std::expected<std::string, RecordingError> {
                   // A start has no text to answer, so success is an empty string, which
                   // `has_value` then turns into true. Testing the string for content instead
                   // would report every start as failed.
                   if (auto started = NativeRecording::start(request, std::move(stop)); !started)
                       return std::unexpected(std::move(started.error()));
                   return std::string();
               })
        .has_value();
}

// Runs one control action and hands its text to the caller in a new buffer, which is empty for all
// actions but stop. On failure `answer` is not written.
VQ_API bool vq_recording_control(uint32_t id, uint32_t action, vq_buffer** answer, char* error,
                                 intptr_t capacity) {
    // 4 is `Control::abort`. It goes round the runner, which refuses a second operation, so that
    // it can still get through while a start or a stop is under way.
    const bool serialized = action != 4;
    auto text = runRecordingOperation(
        error, capacity, serialized,
        [id, action](std::stop_token stop) { return control(id, action, std::move(stop)); });
    if (!text)
        return false;
    if (answer)
        *answer = vq_buffer::retained(std::move(*text));
    return true;
}

// Calls the recovery directly, with no time limit and without the runner, so it blocks for as long
// as the work takes. Null texts are passed on as empty ones.
VQ_API bool vq_recording_recover(const char* staging, const char* name, vq_buffer** answer,
                                 char* error, intptr_t capacity) {
    auto manifest = recoverRecording(staging ? staging : "", name ? name : "");
    if (!manifest) {
        writeError(manifest.error().message, error, capacity);
        return false;
    }
    if (answer)
        *answer = vq_buffer::retained(manifest->string());
    return true;
}

VQ_API bool vq_recording_audio_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                      intptr_t capacity) {
    using namespace pimo_capture_native;
    // `operation` is captured by value because the task may outlast this call.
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

extern "C" {

// The function-level try covers the whole body, so that no C++ exception crosses into the C
// caller; it comes out as an error text and false.
bool vq_recording_project_layers(const char* manifest, vq_buffer** reply, char* error,
                                 intptr_t capacity) try {
    // Cleared before anything can fail, so that after every failure a caller that passed a slot
    // finds null in it and not an old pointer.
    if (reply != nullptr)
        *reply = nullptr;
    if (manifest == nullptr || reply == nullptr) {
        writeError("Invalid arguments", error, capacity);
        return false;
    }
    auto answer = recordingProjectLayersReply(std::filesystem::path(manifest));
    if (!answer) {
        writeError(answer.error().message, error, capacity);
        return false;
    }
    *reply = ByteBuffer::retained(std::move(*answer));
    return true;
} catch (...) {
    writeError(log::describe(std::current_exception()), error, capacity);
    return false;
}

}  // extern "C"

// Does nothing when there is no current recording. It goes to the recording directly, without the
// runner or a time limit, and must be called on the main thread.
VQ_API void vq_toggle_recording_camera(void) {
    using namespace pimo_capture_native;
    requireMainThread();
    if (auto session = NativeRecording::current())
        session->toggleCamera();
}
