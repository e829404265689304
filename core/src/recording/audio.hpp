// The sound sources of a recording (the computer's own sound and a microphone), the microphones
// the platform reports with the microphone permission, and the checks of a microphone choice.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::recording::audio {

enum class SystemAudio : std::uint8_t { Off, Stereo, Mono };

struct MicrophoneOff {
    bool operator==(const MicrophoneOff&) const = default;
};
// Whichever input the system marks as its default when the recording starts.
struct MicrophoneDefault {
    bool operator==(const MicrophoneDefault&) const = default;
};
// The input whose `AudioInput::id` is `id`.
struct MicrophoneDevice {
    std::string id;
    bool operator==(const MicrophoneDevice&) const = default;
};

// Which microphone is recorded; tagged by "kind" in JSON.
struct Microphone : std::variant<MicrophoneOff, MicrophoneDefault, MicrophoneDevice> {
    using Off = MicrophoneOff;
    using Default = MicrophoneDefault;
    using Device = MicrophoneDevice;
    using variant::variant;
};

enum class MicrophonePermission : std::uint8_t { NotDetermined, Granted, Denied, Restricted };

// One microphone the platform can record from.
struct AudioInput {
    // The platform's stable identifier of the input.
    std::string id;
    std::string name;
    // The input the system currently uses as its default.
    bool is_default = false;
    bool operator==(const AudioInput&) const = default;
};

// What the `RecordingAudio` port answers: the permission, and the inputs in the platform's order.
struct RecordingAudioInputs {
    MicrophonePermission permission = MicrophonePermission::NotDetermined;
    std::vector<AudioInput> devices;
    bool operator==(const RecordingAudioInputs&) const = default;
};

struct RecordingAudioOptions {
    SystemAudio system_audio = SystemAudio::Off;
    Microphone microphone{};

    // The form of the microphone choice only: a device id must pass the identifier rule
    // ("invalid microphone device id"). Which devices exist is not looked at.
    Result<void> validate() const;
    // The microphone choice against what the `RecordingAudio` port reported, in this order: the
    // id's form, the permission ("Allow microphone access before recording"), then the device
    // ("Selected microphone is disconnected. Choose another input"). `Off` always passes.
    Result<void> validate_inputs(const RecordingAudioInputs& inputs) const;

    bool operator==(const RecordingAudioOptions&) const = default;
};

void json_form(json::Enum<SystemAudio>& form);
// {"kind":"off"}, {"kind":"default"}, {"kind":"device","id":...}.
void json_form(json::Variant<Microphone>& form);
void json_form(json::Enum<MicrophonePermission>& form);
void json_form(json::Record<AudioInput>& form);
void json_form(json::Record<RecordingAudioInputs>& form);
// Both keys required on reading.
void json_form(json::Record<RecordingAudioOptions>& form);

}  // namespace pimo_capture_core::recording::audio
