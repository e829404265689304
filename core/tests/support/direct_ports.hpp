// One object standing in for the platform adapter behind the five ports the application calls
// directly. Tests set each answer as a public member and read how often each operation ran.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/ports/direct.hpp"

namespace pimo_capture_core::test_support {

class FakeDirectPorts final : public ports::LoginItems,
                              public ports::InputMonitoring,
                              public ports::RecordingAudio,
                              public ports::RecordingCamera,
                              public ports::SystemShortcuts {
  public:
    // The answers; set them before the calls, they are read under the fake's lock.
    ports::LoginItemStatus login_status = ports::LoginItemStatus::Disabled;
    // What `set_launch_at_login` answers; on success `login_status` follows it.
    Result<ports::LoginItemStatus> launch_at_login_answer = ports::LoginItemStatus::Enabled;
    bool input_monitoring = false;
    // What `request_input_monitoring` turns `input_monitoring` into.
    bool input_monitoring_after_request = true;
    Result<recording::audio::RecordingAudioInputs> audio_inputs =
        recording::audio::RecordingAudioInputs{};
    Result<recording::camera::CameraInputs> camera_inputs = recording::camera::CameraInputs{};
    // The key chords the desktop itself uses.
    std::vector<hotkey::Hotkey> system_chords;
    // What every `open_*_settings` answers.
    Result<void> open_settings_answer;

    // How often the operation named as declared ("set_launch_at_login") ran.
    std::size_t count(const std::string& operation) const;

    ports::LoginItemStatus login_item_status() override;
    Result<ports::LoginItemStatus> set_launch_at_login(bool enabled) override;
    Result<void> open_login_items_settings() override;

    bool input_monitoring_granted() override;
    bool request_input_monitoring() override;
    Result<void> open_input_monitoring_settings() override;

    Result<recording::audio::RecordingAudioInputs> recording_audio_inputs() override;
    Result<recording::audio::RecordingAudioInputs> request_recording_microphone() override;
    Result<void> open_microphone_settings() override;

    Result<recording::camera::CameraInputs> recording_camera_inputs() override;
    Result<recording::camera::CameraInputs> request_recording_camera() override;
    Result<void> open_camera_settings() override;

    std::vector<bool> reserved(std::span<const hotkey::Hotkey> hotkeys) override;
    Result<void> open_keyboard_settings() override;

  private:
    void note(const std::string& operation);

    mutable std::mutex lock_;
    std::map<std::string, std::size_t> counts_;
};

}  // namespace pimo_capture_core::test_support
