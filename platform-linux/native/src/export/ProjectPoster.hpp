// The poster frame of a recording project, as the Recent list shows it: the project's composition
// with its default layers (no overlays, no sound) drawn at `posterTimeUs` of its length, its longer
// side at most `maxPixels`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native {

// Blocks: never on the main thread. Fails with the manifest's, the composition's or the
// compositor's text.
std::expected<Picture, std::string> projectPoster(const std::filesystem::path& manifest,
                                                  std::int64_t maxPixels, std::stop_token stop);

// Makes `projectPoster` the file services' poster of a recording project.
void installProjectPosterHook();

}  // namespace pimo_capture_native
