// The sound server's devices as a recording sees them: the microphones (sources that are not a
// sink's monitor), the default input, and the monitor of the default output, which carries what
// the computer plays. Read afresh on every call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace pimo_capture_native {

inline constexpr const char* kMicrophoneUnavailable =
    "Microphone access is unavailable. Check that the sound server is running";
inline constexpr const char* kMicrophoneDisconnected =
    "Selected microphone disconnected. Original recording segments are preserved";
inline constexpr const char* kNoMicrophone = "No microphone input is available";
inline constexpr const char* kNoSystemAudio = "No sound output is available to record";

struct AudioInput {
    std::string id;    // the source's name
    std::string name;  // its description
    bool isDefault = false;
};

struct AudioDevices {
    std::vector<AudioInput> microphones;  // in the server's order
    std::optional<std::string> defaultSinkMonitor;
    std::optional<std::string>
        defaultSource;  // may be a monitor, when no microphone is the default
};

// Fails with kSoundServerUnavailable when no server answers.
std::expected<AudioDevices, std::string> readAudioDevices();

// The source a microphone choice records from: the default input (nothing: "default") or `id`,
// resolved once at start; fails with the texts above.
std::expected<std::string, std::string> resolveMicrophone(const std::optional<std::string>& id);

// Whether the microphone resolved at start is still connected: the check at start, before a
// segment and at each health check.
std::expected<void, std::string> validateMicrophone(const std::string& id);

}  // namespace pimo_capture_native
