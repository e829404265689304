// The reference the screen recording benchmarks compare with: ffmpeg's x11grab and libx264 at our
// encoder's settings for the size (preset, tuning, profile, further x264 options, B-frames,
// threads, key-frame interval and rate), so the two differ in how they grab and feed the encoder.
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
                                       "-bf",         std::to_string(settings.maxBFrames)});
    if (!settings.x264Params.empty())
        arguments.insert(arguments.end(), {"-x264-params", std::string(settings.x264Params)});
    if (settings.threads > 0)
        arguments.insert(arguments.end(), {"-threads", std::to_string(settings.threads)});
    arguments.insert(arguments.end(), {"-y", movie});
    return arguments;
}

}  // namespace pimo_bench
