// Helpers of the recording engine's tests: synthetic NV12 pictures and planar-float sound, a
// movie read back through libavformat and libavcodec, and the log lines of the engine.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/src/MediaBuffers.hpp"

namespace pimo_capture_native::testing_support {

// A picture of one colour, in limited-range BT.709 YCbCr.
struct Nv12Colour {
    std::uint8_t y = 16;
    std::uint8_t u = 128;
    std::uint8_t v = 128;
};
FramePtr makeNv12(int width, int height, Nv12Colour colour);
// The limited-range BT.709 colour an RGB colour (0xRRGGBB) becomes.
Nv12Colour nv12Of(std::uint32_t rgb);

// `samples` samples of a constant `value` on every channel, planar float at 48 kHz.
FramePtr makePcm(int channels, int samples, float value = 0.25f);

struct ProbedPacket {
    double ptsS = 0;
    bool key = false;
};

struct ProbedStream {
    std::string kind;  // "video" or "audio"
    std::string codec;
    int profile = 0;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<ProbedPacket> packets;
    // The track's start and duration as the demuxer reads them from the movie.
    double startS = 0;
    double durationS = 0;
    double endS() const { return startS + durationS; }
};

struct ProbedMovie {
    std::vector<ProbedStream> streams;
    // The centre pixel of every decoded video picture, in presentation order.
    std::vector<Nv12Colour> centres;
    std::vector<double> pictureTimesS;
};

// Reads every packet of `path` and decodes its first video track; nothing when it does not open.
std::optional<ProbedMovie> probeMovie(const std::filesystem::path& path);

bool near(Nv12Colour a, Nv12Colour b, int tolerance = 4);

// Collects the lines of every native logger while it lives.
class LogLines {
  public:
    LogLines();
    ~LogLines();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace pimo_capture_native::testing_support
