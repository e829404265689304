// Turning a package-relative path of a recording project into a file, never outside the package:
// `recordingAsset` resolves and checks the path step by step, and `openRecordingAsset` opens the
// result beneath the package's descriptor without following any link, so a link swapped in after
// the check is refused too.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

// The location of `path` inside the package `root`, links resolved and standardized at every
// step. "Invalid recording asset path" for an empty path, a leading "/" or a ".." component;
// "Recording asset lies outside the project" when a step leaves the root or is the root itself.
// The asset need not exist.
std::expected<std::filesystem::path, RecordingError> recordingAsset(
    std::string_view path, const std::filesystem::path& root);

// Opens the asset read-only (close-on-exec, never waiting on a FIFO).
std::expected<FileDescriptor, RecordingError> openRecordingAsset(std::string_view path,
                                                                 const std::filesystem::path& root);

// Opens the asset as a movie.
std::expected<std::unique_ptr<MovieFile>, RecordingError> openRecordingMovie(
    std::string_view path, const std::filesystem::path& root);

}  // namespace pimo_capture_native
