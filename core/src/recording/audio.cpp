/*
 * Checks a recording's microphone choice and describes the audio types to the JSON layer.
 * `validate` looks at the form of the choice alone and needs no device list, so it can run as soon
 * as a choice is made. `validate_inputs` runs it again, then compares the choice with the
 * permission and inputs it is given.
 */
#include "core/src/recording/audio.hpp"

#include <algorithm>

#include "core/src/json.hpp"
#include "core/src/recording/identifier.hpp"

namespace pimo_capture_core::recording::audio {

namespace {

constexpr std::string_view kModule = "pimo_capture_core::recording::audio";

Error invalid_device_id() {
    return Error::invalid_request("invalid microphone device id");
}

Error disconnected() {
    return Error::invalid_request("Selected microphone is disconnected. Choose another input");
}

}  // namespace

Result<void> RecordingAudioOptions::validate() const {
    // The pointer is null for `Off` and `Default`, which carry no id and so pass. An id of 1024
    // bytes passes, one of 1025 does not.
    if (const auto* device = std::get_if<MicrophoneDevice>(&microphone);
        device && !is_valid_device_identifier(device->id))
        return std::unexpected(invalid_device_id());
    return {};
}

Result<void> RecordingAudioOptions::validate_inputs(const RecordingAudioInputs& inputs) const {
    // Returns before the permission is looked at, so a recording without a microphone works even
    // where access is denied.
    if (std::holds_alternative<MicrophoneOff>(microphone))
        return {};
    if (auto form = validate(); !form)
        return form;
    // A permission not yet asked for is refused just like a denied one.
    if (inputs.permission != MicrophonePermission::Granted)
        return std::unexpected(Error::invalid_request("Allow microphone access before recording"));
    const auto& devices = inputs.devices;
    // `Default` needs an input flagged as default; a list without one is refused even if it is not
    // empty. `Off` has returned above, so the second branch holds a `MicrophoneDevice` and
    // `std::get` cannot throw. With no devices both searches are false.
    const bool present = std::holds_alternative<MicrophoneDefault>(microphone)
                             ? std::ranges::any_of(devices, &AudioInput::is_default)
                             : std::ranges::any_of(devices, [&](const AudioInput& input) {
                                   return input.id == std::get<MicrophoneDevice>(microphone).id;
                               });
    if (!present)
        return std::unexpected(disconnected());
    return {};
}

void json_form(json::Enum<SystemAudio>& form) {
    form.type("SystemAudio", kModule);
    form.variant(SystemAudio::Off, "Off");
    form.variant(SystemAudio::Stereo, "Stereo");
    form.variant(SystemAudio::Mono, "Mono");
}

void json_form(json::Variant<Microphone>& form) {
    form.type("Microphone", kModule);
    form.alternative<MicrophoneOff>("Off");
    form.alternative<MicrophoneDefault>("Default");
    form.alternative<MicrophoneDevice>("Device").field("id", &MicrophoneDevice::id);
}

void json_form(json::Enum<MicrophonePermission>& form) {
    form.type("MicrophonePermission", kModule);
    form.variant(MicrophonePermission::NotDetermined, "NotDetermined");
    form.variant(MicrophonePermission::Granted, "Granted");
    form.variant(MicrophonePermission::Denied, "Denied");
    form.variant(MicrophonePermission::Restricted, "Restricted");
}

void json_form(json::Record<AudioInput>& form) {
    form.type("AudioInput", kModule);
    form.field("id", &AudioInput::id);
    form.field("name", &AudioInput::name);
    form.field("is_default", &AudioInput::is_default);
}

void json_form(json::Record<RecordingAudioInputs>& form) {
    form.type("RecordingAudioInputs", kModule);
    form.field("permission", &RecordingAudioInputs::permission);
    form.field("devices", &RecordingAudioInputs::devices);
}

void json_form(json::Record<RecordingAudioOptions>& form) {
    form.type("RecordingAudioOptions", kModule);
    form.field("system_audio", &RecordingAudioOptions::system_audio);
    form.field("microphone", &RecordingAudioOptions::microphone);
}

}  // namespace pimo_capture_core::recording::audio
