// The audio choice of a recording as the core writes it: system audio off, mono or in two
// channels, and the microphone off, the default input, or a device by its id. Only ever read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo_capture_native {

inline constexpr const char* kInvalidAudioOptions = "Invalid audio recording options";

struct NativeRecordingAudio {
    struct Microphone {
        std::string kind;  // "off", "default", or a device by `id`
        std::optional<std::string> id;
    };
    std::string systemAudio;  // "off", "mono", or two channels
    Microphone microphone;
};

// Nothing when the text is not JSON of that shape (a required key missing, a wrong type); other
// keys are ignored.
std::optional<NativeRecordingAudio> decodeRecordingAudio(std::string_view json);

}  // namespace pimo_capture_native
