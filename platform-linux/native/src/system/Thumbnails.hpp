// Small PNG previews of an image, a movie or a recording project, for the Recent list. The PNG is
// made in memory and written through a flushed temporary file renamed over the destination, so an
// older preview is only ever replaced whole; nothing is written once the caller has been answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native::thumbnails {

inline constexpr std::chrono::seconds kThumbnailTimeout{20};
inline constexpr const char* kTimedOut = "Reading the file timed out";
inline constexpr const char* kNotAnImage = "The file is not an image";
inline constexpr const char* kCannotEncode = "Couldn't encode the preview";

// Blocking, never on the main thread: the preview of `source` (an image, or with `video` a movie
// or a recording project's manifest) at `destination`, its longer side at most `maxPixels`.
std::expected<void, std::string> writeThumbnail(const std::filesystem::path& source, bool video,
                                                const std::filesystem::path& destination,
                                                std::int64_t maxPixels,
                                                std::chrono::milliseconds timeout);

// The image decoded with its embedded orientation applied, shrunk to `maxPixels`; fails with
// `kNotAnImage`.
std::expected<Picture, std::string> imageThumbnail(const std::filesystem::path& source,
                                                   std::int64_t maxPixels,
                                                   const std::stop_token& stop);

// The poster of a movie, or of a recording project through the poster hook.
std::expected<Picture, std::string> videoPoster(const std::filesystem::path& source,
                                                std::int64_t maxPixels, std::stop_token stop);

// `picture` as PNG bytes; fails with `kCannotEncode`.
std::expected<std::string, std::string> encodePng(const Picture& picture);

}  // namespace pimo_capture_native::thumbnails
