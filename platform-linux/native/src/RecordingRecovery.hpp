// What is left of a recording whose writing stopped short: a screen movie written in fragments is
// cut after its last whole fragment.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform-linux/native/src/RecordingError.hpp"

namespace pimo_capture_native {

// Cuts the fragmented movie at `movie` after its last complete fragment (a movie already whole is
// left as it is) and makes the cut durable; answers the size kept. Fails, changing nothing, when
// the movie has no header or no complete fragment.
std::expected<std::uint64_t, RecordingError> cutAtLastFragment(const std::filesystem::path& movie);

// The duration of the first video track of the movie at `path`, in microseconds; nothing when it
// has none.
std::expected<std::optional<std::int64_t>, RecordingError> videoDurationUs(
    const std::filesystem::path& path);

}  // namespace pimo_capture_native
