// The answer about microphones the application asks for: the permission word and the connected
// microphones as compact JSON, after an operation (0 list, 1 request access, 2 open the desktop's
// sound settings). A sound server that answers is "granted": it has no access prompt; without one
// the word is "denied" and the list is empty.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace pimo_capture_native {

inline constexpr const char* kCouldNotOpenMicrophoneSettings = "Could not open microphone settings";

enum class AudioInputsOperation : std::uint32_t { list = 0, requestAccess = 1, openSettings = 2 };

// {"permission": word, "devices": [{"id", "name", "isDefault"}, ...]}; fails only when operation 2
// finds no sound settings to open.
std::expected<std::string, std::string> audioInputsAnswer(std::uint32_t operation);

// Launches the first sound settings application installed, by its desktop-file id through GIO.
bool openSoundSettings();

}  // namespace pimo_capture_native
