// Fixtures of the recording-project tests: a temporary package folder, small files, valid
// manifests, and movies made with FFmpeg's lavfi sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform-linux/native/src/RecordingProject.hpp"

namespace pimo_capture_native::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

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
