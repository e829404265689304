#include "platform-linux/native/src/recording/RecordingPresets.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace pimo_capture_native {

namespace {

struct Preset {
    RecordingEnvelope envelope;
    // The bit-rate factor as a fraction, so the rate is exact: 0.04, 0.1, 0.025.
    std::int64_t factorNumerator;
    std::int64_t factorDenominator;
};

constexpr Preset preset(RecordingQuality quality) {
    switch (quality) {
        case RecordingQuality::high:
            return {{3840, 2160}, 1, 10};
        case RecordingQuality::compact:
            return {{1920, 1080}, 1, 40};
        case RecordingQuality::balanced:
            break;
    }
    return {{2560, 1440}, 1, 25};
}

// Far beyond any screen; keeps every product below in 64 bits.
constexpr std::int64_t kLargestSide = 1 << 20;
constexpr std::int64_t kFrameRate = 30;
constexpr std::int64_t kLowestBitRate = 250'000;
// Pixels an encoder thread takes on.
constexpr std::int64_t kPixelsPerEncoderThread = 1920 * 1080 / 4;

std::int64_t pixelCount(double points, double scale) {
    double pixels = points * scale;
    if (!std::isfinite(pixels))
        return 2;
    return std::clamp<std::int64_t>(std::llround(std::clamp(pixels, 0.0, double(kLargestSide))), 2,
                                    kLargestSide);
}

int evenSide(std::int64_t pixels) {
    return static_cast<int>(std::max<std::int64_t>(2, pixels / 2 * 2));
}

}  // namespace

std::optional<RecordingQuality> recordingQuality(std::uint32_t rawValue) {
    for (auto quality : kRecordingQualities)
        if (static_cast<std::uint32_t>(quality) == rawValue)
            return quality;
    return std::nullopt;
}

VideoSize dimensions(RecordingQuality quality, double widthPt, double heightPt, double scale) {
    auto limit = preset(quality).envelope;
    std::int64_t width = pixelCount(widthPt, scale);
    std::int64_t height = pixelCount(heightPt, scale);
    std::int64_t longer = std::max(width, height);
    std::int64_t shorter = std::min(width, height);
    // The factor is the smaller of long ÷ longer and short ÷ shorter, kept as a fraction and
    // applied by multiplying before dividing.
    std::int64_t numerator = limit.longSide;
    std::int64_t denominator = longer;
    if (limit.shortSide * longer < limit.longSide * shorter) {
        numerator = limit.shortSide;
        denominator = shorter;
    }
    if (numerator >= denominator)
        return {evenSide(width), evenSide(height)};
    return {evenSide(width * numerator / denominator), evenSide(height * numerator / denominator)};
}

std::int64_t bitrate(RecordingQuality quality, int width, int height) {
    auto p = preset(quality);
    std::int64_t rate =
        std::int64_t{width} * height * kFrameRate * p.factorNumerator / p.factorDenominator;
    return std::max(rate, kLowestBitRate);
}

VideoEncoderSettings videoSettings(RecordingQuality quality, int width, int height) {
    VideoEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitRate = bitrate(quality, width, height);
    // A still screen sends a frame a second, not thirty: the rate is spent over the frames' real
    // times, which the zero-latency tuning would otherwise take to be 1/30 s apart. Key frames
    // come by recorded time only (the writer keeps to the same rule), never on a change of scene.
    // Whole-pixel motion search only: about 0.8 of the preset's CPU a frame of full motion, with
    // the arithmetic coder, the deblocking filter and the high profile kept.
    settings.x264Params = "force-cfr=0:scenecut=0:subme=0";
    // Each thread codes whole frames. The codec's own choice, half as many again as there are
    // cores, keeps a dozen frames in flight for a picture of any size.
    auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    auto pixels = std::int64_t{width} * height;
    settings.threads = static_cast<int>(
        std::clamp<std::int64_t>((pixels + kPixelsPerEncoderThread - 1) / kPixelsPerEncoderThread,
                                 1, std::max<std::int64_t>(cores, 1)));
    return settings;
}

}  // namespace pimo_capture_native
