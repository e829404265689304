// The pixel size of a project's recorded camera as it is shown (the track's transform applied),
// and how it is found: from the first segment that has a camera movie.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

struct CameraSourceSize {
    // Pixels, 1 to 16384.
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Each side made absolute and rounded down; "Invalid camera source dimensions" unless both
    // then lie in 1–16384.
    static std::expected<CameraSourceSize, RecordingError> make(PictureSize size);

    double aspect() const { return static_cast<double>(width) / height; }
    bool operator==(const CameraSourceSize&) const = default;
};

void json_form(pimo_capture_core::json::Record<CameraSourceSize>& form);

// The shown size of the first video track of the movie at `path` inside the package `root`;
// "The file has no video" without one.
std::expected<PictureSize, RecordingError> recordingMovieVideoSize(
    std::string_view path, const std::filesystem::path& root);

// The camera size of the project: absent when its default layers have no camera layer (no file
// is read then) or no segment has a camera movie; else the size of the first camera movie.
std::expected<std::optional<CameraSourceSize>, RecordingError> recordingCameraSourceSize(
    const RecordingProjectManifest& manifest, const std::filesystem::path& root,
    std::stop_token stop = {});

}  // namespace pimo_capture_native
