// The ports `RecordingAudio`, `RecordingCamera` and `SetupCameraBubble` of `LinuxPlatform`, over
// the native catalog calls.
#include "platform-linux/src/recording_inputs.hpp"

#include <string>

#include "platform-linux/src/bridge_json.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux {

using pimo_capture_core::Error;
using pimo_capture_core::Result;
using pimo_capture_core::recording::audio::RecordingAudioInputs;
using pimo_capture_core::recording::camera::CameraInputs;

namespace {

// Both catalog calls, audio and camera, take these codes.
enum Operation : std::uint32_t { kList = 0, kRequestAccess = 1, kOpenSettings = 2 };

}  // namespace

namespace recording_audio {

// Makes one native call and reads its catalog. The same reply comes back for each operation, so
// asking for access also yields the catalog that follows from it.
Result<RecordingAudioInputs> call(std::uint32_t operation) {
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    const bool ok =
        vq_recording_audio_inputs(operation, reply.slot(), error.data(), error.capacity());
    // The success flag alone does not settle the result: a missing or invalid reply is an error
    // with its own text.
    return bridge_json::read_reply<RecordingAudioInputs>(
        ok, reply, error, "missing audio input metadata", "invalid audio input metadata");
}

}  // namespace recording_audio

namespace recording_camera {

// The camera counterpart of the audio call, with the same buffers and the same handling of the
// reply.
Result<CameraInputs> call(std::uint32_t operation) {
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    const bool ok =
        vq_recording_camera_inputs(operation, reply.slot(), error.data(), error.capacity());
    return bridge_json::read_reply<CameraInputs>(ok, reply, error, "missing camera catalog",
                                                 "invalid camera catalog");
}

Result<void> preview(std::optional<std::string_view> id) {
    // Runs before the bridge is touched; a refused identifier returns the validation error as it
    // is, and the bubble is left alone.
    if (auto valid = pimo_capture_core::recording::camera::validate_camera(id); !valid)
        return valid;
    // A checked identifier holds no NUL.
    const std::string camera(id.value_or(""));
    ffi::ErrorBuffer error;
    // An absent identifier crosses as an empty string, which closes the bubble.
    if (vq_recording_camera_preview(camera.c_str(), error.data(), error.capacity()))
        return {};
    return std::unexpected(error.error());
}

}  // namespace recording_camera

Result<RecordingAudioInputs> LinuxPlatform::recording_audio_inputs() {
    return recording_audio::call(kList);
}

Result<RecordingAudioInputs> LinuxPlatform::request_recording_microphone() {
    return recording_audio::call(kRequestAccess);
}

Result<void> LinuxPlatform::open_microphone_settings() {
    // The catalog is read in full and then discarded, so an unreadable one makes this call fail.
    auto catalog = recording_audio::call(kOpenSettings);
    if (!catalog)
        return std::unexpected(std::move(catalog.error()));
    return {};
}

Result<CameraInputs> LinuxPlatform::recording_camera_inputs() {
    return recording_camera::call(kList);
}

Result<CameraInputs> LinuxPlatform::request_recording_camera() {
    return recording_camera::call(kRequestAccess);
}

Result<void> LinuxPlatform::open_camera_settings() {
    // The catalog that comes back is released unread: only the flag counts here.
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    // Unlike the microphone version, a malformed catalog cannot turn an opened settings page into
    // an error. The error buffer is read only when the native call reports failure.
    if (vq_recording_camera_inputs(kOpenSettings, reply.slot(), error.data(), error.capacity()))
        return {};
    return std::unexpected(error.error());
}

Result<void> LinuxPlatform::preview_camera(std::optional<std::string_view> id) {
    return recording_camera::preview(id);
}

}  // namespace pimo_capture_platform_linux
