// The ports the application calls directly on the platform adapter, never through a core service:
// launch at login, the input-monitoring permission, the microphones and cameras a recording can
// use, and the desktop's own shortcuts. These calls carry no panic guard.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/hotkey.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/camera.hpp"

namespace pimo_capture_core::ports {

// Whether the application opens at login.
enum class LoginItemStatus : std::uint8_t {
    // Registered and allowed.
    Enabled,
    // Not registered; a status that cannot be read counts as this.
    Disabled,
    /// Registered, but the user still has to allow it in the system settings.
    RequiresApproval,
};

// Written as a bare string: "enabled", "disabled", "requiresApproval".
void json_form(json::Enum<LoginItemStatus>& form);

class LoginItems {
  public:
    virtual ~LoginItems() = default;
    // Never fails: a status that cannot be read is `Disabled`.
    virtual LoginItemStatus login_item_status() = 0;
    // The status as the system reports it after the change, which may be `RequiresApproval`.
    virtual Result<LoginItemStatus> set_launch_at_login(bool enabled) = 0;
    virtual Result<void> open_login_items_settings() = 0;
};

class InputMonitoring {
  public:
    virtual ~InputMonitoring() = default;
    // Without a prompt.
    virtual bool input_monitoring_granted() = 0;
    // May show the system's prompt; whether access is granted now.
    virtual bool request_input_monitoring() = 0;
    virtual Result<void> open_input_monitoring_settings() = 0;
};

class RecordingAudio {
  public:
    virtual ~RecordingAudio() = default;
    // The microphones, with stable ids that a `Microphone::Device` choice stores.
    virtual Result<recording::audio::RecordingAudioInputs> recording_audio_inputs() = 0;
    // The same, after asking for microphone access.
    virtual Result<recording::audio::RecordingAudioInputs> request_recording_microphone() = 0;
    virtual Result<void> open_microphone_settings() = 0;
};

class RecordingCamera {
  public:
    virtual ~RecordingCamera() = default;
    // The cameras, with the ids that `RecordingOptions::camera` keeps.
    virtual Result<recording::camera::CameraInputs> recording_camera_inputs() = 0;
    // The same, after asking for camera access.
    virtual Result<recording::camera::CameraInputs> request_recording_camera() = 0;
    virtual Result<void> open_camera_settings() = 0;
};

class SystemShortcuts {
  public:
    virtual ~SystemShortcuts() = default;
    // One answer per hotkey, in the order given: true when an enabled shortcut of the desktop
    // itself uses that key chord. Never fails.
    virtual std::vector<bool> reserved(std::span<const hotkey::Hotkey> hotkeys) = 0;
    virtual Result<void> open_keyboard_settings() = 0;
};

}  // namespace pimo_capture_core::ports
