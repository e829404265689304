// What the core's video editor asks of a recording project before editing starts: its stored
// layer settings, whether keystrokes were captured, its warnings and its camera size, answered
// by `vq_recording_project_layers` as compact JSON.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/camera/CameraSourceSize.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

struct RecordingLayerInfo {
    RecordingLayerSettings defaults;
    bool keyboardCaptured = false;
    std::vector<std::string> warnings;
    // Absent when the project has no camera layer or no camera movie.
    std::optional<CameraSourceSize> cameraSourceSize;
};

void json_form(pimo_capture_core::json::Record<RecordingLayerInfo>& form);

// The reply for the manifest at `manifest`: "null" when the path is no project manifest (nothing
// is read), else the layer information as compact JSON with "/" escaped. The camera is measured
// on a worker thread for at most `cameraTimeout`; the calling thread must not be the main thread.
std::expected<std::string, RecordingError> recordingProjectLayersReply(
    const std::filesystem::path& manifest,
    std::chrono::milliseconds cameraTimeout = std::chrono::seconds(10));

}  // namespace pimo_capture_native
