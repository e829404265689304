// The reference the screen recording benchmarks compare with: ffmpeg's x11grab and libx264 at our
// encoder's preset, tuning, profile, key-frame interval and rate for the size.
#pragma once

#include <string>
#include <vector>

#include "platform-linux/native/src/recording/RecordingPresets.hpp"

namespace pimo_bench {

// ffmpeg's arguments (program name first) recording `width` × `height` of `display` from its top
// left corner for `seconds` into `movie`; `stats` adds its progress lines on standard error.
inline std::vector<std::string> x11grab_arguments(
    const std::string& display, int width, int height, int seconds,
    const pimo_capture_native::VideoEncoderSettings& settings, const std::string& movie,
    bool stats) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    if (stats)
        arguments.emplace_back("-stats");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    arguments.insert(arguments.end(), {"-f",          "x11grab",
                                       "-framerate",  "30",
                                       "-video_size", size,
                                       "-i",          display,
                                       "-t",          std::to_string(seconds),
                                       "-c:v",        "libx264",
                                       "-preset",     std::string(settings.preset),
                                       "-tune",       std::string(settings.tune),
                                       "-profile:v",  std::string(settings.profile),
                                       "-g",          "30",
                                       "-pix_fmt",    "yuv420p",
                                       "-b:v",        std::to_string(settings.bitRate),
                                       "-y",          movie});
    return arguments;
}

}  // namespace pimo_bench
