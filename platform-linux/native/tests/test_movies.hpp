// Movies made by the tests with libavcodec (MPEG-4 video in MP4), each frame painted by the
// caller, so a test can tell which frame a reader chose; optionally with a rotation in the track.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace pimo_capture_native::testing {

struct MovieSpec {
    int width = 64;
    int height = 48;
    int framesPerSecond = 10;
    int frames = 10;
    // Counter-clockwise degrees of the track's display matrix (FFmpeg's convention); 0 for none.
    double rotationDegrees = 0;
    // The RGB colour of pixel (x, y) of frame `index`.
    std::function<std::array<std::uint8_t, 3>(int index, int x, int y)> colour;
};

// Writes the movie; throws std::runtime_error when FFmpeg fails.
void writeMovie(const std::filesystem::path& path, const MovieSpec& spec);

// A flat grey for each frame index, far enough apart to tell neighbours after lossy coding.
inline std::uint8_t greyOfFrame(int index) {
    return static_cast<std::uint8_t>(10 + 20 * (index % 12));
}

}  // namespace pimo_capture_native::testing
