// The recording setup's inputs through the bridge: the microphones and cameras with their
// permission after an operation (0 list, 1 ask for access, 2 open the settings), and the setup
// camera bubble. Blocking calls, never on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/src/error.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/camera.hpp"

namespace pimo_capture_platform_linux {

namespace recording_audio {
// `vq_recording_audio_inputs` with `operation`, its catalog read.
pimo_capture_core::Result<pimo_capture_core::recording::audio::RecordingAudioInputs> call(
    std::uint32_t operation);
}  // namespace recording_audio

namespace recording_camera {
// `vq_recording_camera_inputs` with `operation`, its catalog read.
pimo_capture_core::Result<pimo_capture_core::recording::camera::CameraInputs> call(
    std::uint32_t operation);
// Shows, replaces or (with no identifier) closes the setup camera bubble.
pimo_capture_core::Result<void> preview(std::optional<std::string_view> id);
}  // namespace recording_camera

}  // namespace pimo_capture_platform_linux
