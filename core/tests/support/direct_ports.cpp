/*
 * Answers the calls of five port interfaces from public fields that a test fills in. Every port
 * method follows one path: take `lock_`, count itself through `note` under its own name, then
 * return a field or a value worked out from one. Only `set_launch_at_login` and
 * `request_input_monitoring` change a field, so a later status query sees their effect. `count`
 * reads the tallies under the same lock.
 */
#include "core/tests/support/direct_ports.hpp"

#include <algorithm>

namespace pimo_capture_core::test_support {

// The caller must already hold `lock_`. Locking here would deadlock, because `std::mutex` is not
// recursive and the port methods call this with it held.
void FakeDirectPorts::note(const std::string& operation) {
    ++counts_[operation];
}

std::size_t FakeDirectPorts::count(const std::string& operation) const {
    std::lock_guard lock(lock_);
    // Uses `find` because `operator[]` would insert and cannot run in a const method. A name that
    // never ran, or a misspelt one, counts 0.
    auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
}

ports::LoginItemStatus FakeDirectPorts::login_item_status() {
    std::lock_guard lock(lock_);
    note("login_item_status");
    return login_status;
}

// The requested value is ignored: with the default answer, even a call with `false` returns
// `Enabled`. A test of switching off must set `launch_at_login_answer` first.
Result<ports::LoginItemStatus> FakeDirectPorts::set_launch_at_login(bool) {
    std::lock_guard lock(lock_);
    note("set_launch_at_login");
    // Only a success moves `login_status`. After an error, `login_item_status` still reports the
    // earlier state.
    if (launch_at_login_answer)
        login_status = *launch_at_login_answer;
    return launch_at_login_answer;
}

Result<void> FakeDirectPorts::open_login_items_settings() {
    std::lock_guard lock(lock_);
    note("open_login_items_settings");
    return open_settings_answer;
}

bool FakeDirectPorts::input_monitoring_granted() {
    std::lock_guard lock(lock_);
    note("input_monitoring_granted");
    return input_monitoring;
}

bool FakeDirectPorts::request_input_monitoring() {
    std::lock_guard lock(lock_);
    note("request_input_monitoring");
    // Overwrites the current state either way, so a scripted `false` also withdraws a permission
    // that was already granted.
    input_monitoring = input_monitoring_after_request;
    return input_monitoring;
}

Result<void> FakeDirectPorts::open_input_monitoring_settings() {
    std::lock_guard lock(lock_);
    note("open_input_monitoring_settings");
    return open_settings_answer;
}

Result<recording::audio::RecordingAudioInputs> FakeDirectPorts::recording_audio_inputs() {
    std::lock_guard lock(lock_);
    note("recording_audio_inputs");
    return audio_inputs;
}

// Gives the same field as `recording_audio_inputs` and changes nothing but the count. For a
// different result after the request, a test must change `audio_inputs` itself.
Result<recording::audio::RecordingAudioInputs> FakeDirectPorts::request_recording_microphone() {
    std::lock_guard lock(lock_);
    note("request_recording_microphone");
    return audio_inputs;
}

Result<void> FakeDirectPorts::open_microphone_settings() {
    std::lock_guard lock(lock_);
    note("open_microphone_settings");
    return open_settings_answer;
}

Result<recording::camera::CameraInputs> FakeDirectPorts::recording_camera_inputs() {
    std::lock_guard lock(lock_);
    note("recording_camera_inputs");
    return camera_inputs;
}

Result<recording::camera::CameraInputs> FakeDirectPorts::request_recording_camera() {
    std::lock_guard lock(lock_);
    note("request_recording_camera");
    return camera_inputs;
}

Result<void> FakeDirectPorts::open_camera_settings() {
    std::lock_guard lock(lock_);
    note("open_camera_settings");
    return open_settings_answer;
}

// Gives one answer per hotkey, in the order asked. With `system_chords` holding only B, asking for
// A, B, A gives false, true, false; an empty span gives an empty vector.
std::vector<bool> FakeDirectPorts::reserved(std::span<const hotkey::Hotkey> hotkeys) {
    std::lock_guard lock(lock_);
    note("reserved");
    std::vector<bool> answers;
    for (const hotkey::Hotkey& hotkey : hotkeys)
        answers.push_back(std::ranges::find(system_chords, hotkey) != system_chords.end());
    return answers;
}

Result<void> FakeDirectPorts::open_keyboard_settings() {
    std::lock_guard lock(lock_);
    note("open_keyboard_settings");
    return open_settings_answer;
}

}  // namespace pimo_capture_core::test_support
