// What is left of a recording whose writing stopped short: a screen movie written in fragments is
// cut after its last whole fragment, and the staging package of a recording that never stopped
// (the program was killed) is finished from what can be read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

// Cuts the fragmented movie at `movie` after its last complete fragment (a movie already whole is
// left as it is) and makes the cut durable; answers the size kept. Fails, changing nothing, when
// the movie has no header or no complete fragment.
std::expected<std::uint64_t, RecordingError> cutAtLastFragment(const std::filesystem::path& movie);

// The duration of the first video track of the movie at `path`, in microseconds; nothing when it
// has none.
std::expected<std::optional<std::int64_t>, RecordingError> videoDurationUs(
    const std::filesystem::path& path);

// Finishes the staging package `staging` of a recording that never stopped: the segments its
// manifest already lists are kept, each later segment's movies are cut at their last complete
// fragment and added with the input chunks written for them, the manifest (named `name`) is
// saved, and the package is renamed "<name>.movo" in the same folder, never over an existing
// item. Answers the path of its manifest. Fails, leaving the package where it is, when not one
// segment can be read.
std::expected<std::filesystem::path, RecordingError> recoverRecording(
    const std::filesystem::path& staging, const std::string& name);

}  // namespace pimo_capture_native
