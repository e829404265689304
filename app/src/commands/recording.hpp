// Recording commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/camera.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/recording/options.hpp"

namespace pimo_capture_lib::commands::recording {

namespace core = pimo_capture_core;

// If a click meant for recording 7 arrives once recording 8 has started, it still carries 7, so
// the two can be told apart.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::recording::RecordingId>
    finish_recording{
        4,
        "finish_recording",
        {"id"},
        "Stops recording `id`; the id keeps a delayed click from stopping a newer recording."};
// Permission and device list come in one answer, so a page can tell "no microphone allowed" from
// "no microphone found" without a second call.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<core::recording::audio::RecordingAudioInputs>>
    recording_audio_inputs{
        5, "recording_audio_inputs", {}, "The microphone permission and the audio inputs."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<core::recording::camera::CameraInputs>>
    recording_camera_inputs{
        6, "recording_camera_inputs", {}, "The camera permission and the cameras."};
// The optional argument does two jobs: a camera's text value opens the bubble for it, and null
// closes it. Closing therefore needs no command of its own.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::optional<std::string>>
    recording_camera_preview{
        7,
        "recording_camera_preview",
        {"camera"},
        "Shows the setup camera bubble for this camera, or closes it with null."};
// Has the same answer type as recording_camera_inputs, so a page can replace its camera list with
// this answer once the user has decided.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<core::recording::camera::CameraInputs>>
    request_recording_camera{
        8, "request_recording_camera", {}, "Asks for camera access; answers with the cameras."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> open_camera_settings{
    9, "open_camera_settings", {}, "Opens the camera privacy pane of the desktop's settings."};
// Follows the camera pattern: the answer is the same record as recording_audio_inputs gives,
// refreshed after the request.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<core::recording::audio::RecordingAudioInputs>>
    request_recording_microphone{10,
                                 "request_recording_microphone",
                                 {},
                                 "Asks for microphone access; answers with the audio inputs."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> open_microphone_settings{
    11, "open_microphone_settings", {}, "Opens the microphone privacy pane."};
// The three types match "session", "target" and "options" in that order. The session id ties the
// target to the capture in which it was chosen. The options come with the call, so one recording
// can differ from the stored defaults.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, core::capture::SessionId,
                              core::recording::RecordingTarget,
                              core::recording::options::RecordingOptions>
    start_recording{
        15,
        "start_recording",
        {"session", "target", "options"},
        "Starts recording `target`, chosen in capture session `session`, with `options`."};
// Takes the same RecordingOptions record as start_recording, but whole: a page that changes one
// default has to send the others along with it.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>,
                              core::recording::options::RecordingOptions>
    set_recording_options{
        16,
        "set_recording_options",
        {"options"},
        "Stores the recording defaults; changes made for one capture do not overwrite them."};

// Numbers 12 to 14 are missing from this family because permissions holds them. A command left out
// of this list would compile but be absent from the catalogue.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(finish_recording);
    catalogue.declare(recording_audio_inputs);
    catalogue.declare(recording_camera_inputs);
    catalogue.declare(recording_camera_preview);
    catalogue.declare(request_recording_camera);
    catalogue.declare(open_camera_settings);
    catalogue.declare(request_recording_microphone);
    catalogue.declare(open_microphone_settings);
    catalogue.declare(start_recording);
    catalogue.declare(set_recording_options);
}

}  // namespace pimo_capture_lib::commands::recording
