// The poster frame of a movie, decoded with FFmpeg: the frame shown at `posterTimeUs` of its
// length (decoding forward from the key frame before it), turned upright by the track's display
// matrix and scaled down with swscale so that its longer side is at most `maxPixels`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native {

inline constexpr const char* kNoVideo = "The file has no video";

// Fails with `kNoVideo`, or with FFmpeg's text for a file it cannot open or decode.
std::expected<Picture, std::string> moviePoster(const std::filesystem::path& path,
                                                std::int64_t maxPixels, std::stop_token stop);

// The size that fits `width` × `height` inside a square of `maxPixels` (never larger than it is;
// no bound when `maxPixels` is below 1), each side at least 1.
std::pair<int, int> fittedSize(int width, int height, std::int64_t maxPixels);

// `picture` turned clockwise by `quarterTurns` quarter turns (0 to 3).
Picture rotatedClockwise(const Picture& picture, int quarterTurns);

}  // namespace pimo_capture_native
