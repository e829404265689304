// The flat movie of a recording project, for copying it where only a movie goes: rendered once
// with the project's default layers into the user's cache folder, named after a SHA-256 of the
// manifest and of the size and modification time of every file it names, and reused until one of
// them changes. Concurrent requests for one manifest path share one render; `cancel` stops it.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native::recording_project_exports {

// The cached movie of the project whose manifest is `url`, rendered first when needed; any other
// path is answered unchanged. The wait ends early with `RecordingError::cancelled()` when `stop` is
// requested; the render itself goes on.
std::expected<std::filesystem::path, RecordingError> file(const std::filesystem::path& url,
                                                          std::stop_token stop = {});

// Stops the running render of `manifest`, if any, and returns once it has ended.
void cancel(const std::filesystem::path& manifest);

// Makes `file` the file services' flat movie of a copied project.
void installFlatMovieHook();

// The 64 hexadecimal digits naming the project's movie.
std::expected<std::string, RecordingError> cacheKey(const std::filesystem::path& manifest);

// "<user cache>/app.pimo.capture/recording-previews".
std::filesystem::path cacheFolder();

// Seconds in the shortest fixed notation that reads back the same, always with a fraction.
std::string modificationTimeText(double seconds);

}  // namespace pimo_capture_native::recording_project_exports
