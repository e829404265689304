/*
 * Reads the audio choice of a recording from JSON, with one json_form overload for the outer
 * object and one for the microphone inside it.
 */
#include "platform-linux/native/src/recording/RecordingAudioOptions.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

void json_form(cj::Record<NativeRecordingAudio::Microphone>& form);
void json_form(cj::Record<NativeRecordingAudio>& form);

void json_form(cj::Record<NativeRecordingAudio::Microphone>& form) {
    using M = NativeRecordingAudio::Microphone;
    form.type("NativeRecordingAudioMicrophone", "pimo_capture_native").keep_field_names();
    form.field("kind", &M::kind);
    // A missing id becomes an empty optional, so a microphone of kind "off" needs no id key.
    form.field("id", &M::id).default_when_missing();
}

void json_form(cj::Record<NativeRecordingAudio>& form) {
    using A = NativeRecordingAudio;
    form.type("NativeRecordingAudio", "pimo_capture_native").keep_field_names();
    form.field("systemAudio", &A::systemAudio);
    form.field("microphone", &A::microphone);
}

// Only the shape is checked: an unknown word in systemAudio or kind is passed on to the caller.
std::optional<NativeRecordingAudio> decodeRecordingAudio(std::string_view json) {
    auto audio = cj::read<NativeRecordingAudio>(json);
    if (!audio)
        return std::nullopt;
    return std::move(*audio);
}

}  // namespace pimo_capture_native
