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

#include "platform-linux/native/src/media/MediaBuffers.hpp"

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

// A page of small dark glyphs on white, like a terminal's listing, in lines of 6 × 12 pixel
// cells; `scrollPx` moves the page up by that many pixels. The same arguments give the same page.
FramePtr makeTextPage(int width, int height, int scrollPx = 0);

// The luma of a picture, row after row without padding.
struct LumaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;
    double timeS = 0;
};
LumaPicture lumaOf(const AVFrame& frame);

// The structural similarity of two lumas of one size (1 = the same), over 8 × 8 windows.
double ssim(const LumaPicture& a, const LumaPicture& b);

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
    // The decoded key pictures, when asked for.
    std::vector<LumaPicture> keyPictures;
};

// Reads every packet of `path` and decodes its first video track; nothing when it does not open.
std::optional<ProbedMovie> probeMovie(const std::filesystem::path& path,
                                      bool keepsKeyPictures = false);

// One audio track decoded: the loudest channel's magnitude per sample, from the track's start
// as the movie's edit list shows it.
struct DecodedSound {
    double startS = 0;
    int sampleRate = 0;
    std::vector<float> levels;
    // The time of the first sample louder than `level`.
    std::optional<double> firstLouderThan(float level) const;
    // The longest run of samples no louder than `level` within [fromS, toS), in seconds.
    double longestQuietS(float level, double fromS, double toS) const;
};
std::optional<DecodedSound> decodeSound(const std::filesystem::path& path, int streamIndex);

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
