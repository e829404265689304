// Moving a movie, a recording project or a project document to the desktop's Trash (GIO): the
// native module first lets go of the file (the release hooks), then the item moves whole. A volume
// without a trash fails with GIO's text; nothing is ever deleted instead.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace pimo_capture_native::trash {

inline constexpr std::chrono::seconds kReleaseTimeout{60};
inline constexpr const char* kStillInUse = "The video is still in use";

// Blocking, never on the main thread. Releases `media` within `releaseTimeout` (else
// `kStillInUse` and nothing moves), then moves `document` to the Trash: for a recording project's
// manifest the whole package folder.
std::expected<void, std::string> trashFile(const std::filesystem::path& document,
                                           const std::filesystem::path& media,
                                           std::chrono::milliseconds releaseTimeout);

// The item itself, with no release step. Fails with GIO's text.
std::expected<void, std::string> trashRecording(const std::filesystem::path& item);

}  // namespace pimo_capture_native::trash
