// Fixtures of the recording-project tests: valid manifests, and movies made with FFmpeg's lavfi
// sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native::testing {

// The store's scratch folders and whole-file helpers serve these tests too.
using pimo_capture_project_storage::testing_support::quoted;
using pimo_capture_project_storage::testing_support::read_file;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;

// A manifest that passes every check of `load`: one segment of `durationUs`, 1280 × 720.
RecordingProjectManifest validManifest(std::int64_t durationUs = 1'000'000);

// Runs the installed `ffmpeg` with `arguments` (quiet, overwriting); true when it succeeded.
bool runFfmpeg(const std::string& arguments);

// An H.264 MP4 of `seconds` from lavfi's testsrc at 30 frames a second, `width` × `height`, with
// `audioTracks` AAC tracks of lavfi's sine.
void makeMovie(const std::filesystem::path& path, double seconds, int width = 320, int height = 240,
               int audioTracks = 0);

// Copies the MP4 at `from` to `to` through libavformat, the video stream carrying a display
// matrix rotated by `degrees` (counter-clockwise).
void copyWithRotation(const std::filesystem::path& from, const std::filesystem::path& to,
                      double degrees);

}  // namespace pimo_capture_native::testing
