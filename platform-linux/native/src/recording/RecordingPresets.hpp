// Recording quality presets: the pixel size a screen recording captures and encodes, the H.264 bit
// rate, and the encoder settings of the screen track. Sizes are computed with integers, so a side
// that is an exact fraction of the envelope never comes out one pixel short.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pimo_capture_native {

enum class RecordingQuality : std::uint32_t { balanced = 0, high = 1, compact = 2 };

inline constexpr std::array<RecordingQuality, 3> kRecordingQualities{
    RecordingQuality::balanced, RecordingQuality::high, RecordingQuality::compact};

// No quality for codes other than 0, 1 and 2 (the bridge then uses `balanced`).
std::optional<RecordingQuality> recordingQuality(std::uint32_t rawValue);

inline std::uint32_t rawValue(RecordingQuality quality) {
    return static_cast<std::uint32_t>(quality);
}

// The largest picture a preset records, as its long and short side in pixels.
struct RecordingEnvelope {
    int longSide = 0;
    int shortSide = 0;
};

struct VideoSize {
    int width = 0;
    int height = 0;
    bool operator==(const VideoSize&) const = default;
};

// The pixel size to capture and encode for an area of `widthPt` × `heightPt` points at `scale`
// pixels per point: capped to the envelope (long side against long side), never enlarged, both
// sides even and at least 2. The area's pixel counts are taken to the nearest whole pixel first,
// which removes the noise of a division by the scale; a non-finite count counts as 2.
VideoSize dimensions(RecordingQuality quality, double widthPt, double heightPt, double scale);

// The average bit rate in bits per second: width × height × 30 × the preset's factor, at least
// 250,000.
std::int64_t bitrate(RecordingQuality quality, int width, int height);

// What the H.264 encoder of a recorded track is set to. No hardware encoder: x264 in software
// runs everywhere, and no machine here has a device to test another with.
struct VideoEncoderSettings {
    std::string_view encoder = "libx264";
    // Fast enough to keep 30 frames a second of full motion on a busy machine, with the
    // arithmetic coder and the deblocking filter still on.
    std::string_view preset = "superfast";
    std::string_view tune = "zerolatency";
    std::string_view profile = "high";
    int width = 0;
    int height = 0;
    std::int64_t bitRate = 0;
    int frameRate = 30;
    // −1 leaves them to the preset.
    int maxBFrames = 0;
    // An IDR frame once this much recorded time has passed since the last one.
    std::int64_t keyFrameIntervalUs = 1'000'000;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NV12;
    AVColorPrimaries colorPrimaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic colorTransfer = AVCOL_TRC_BT709;
    AVColorSpace colorSpace = AVCOL_SPC_BT709;
    AVColorRange colorRange = AVCOL_RANGE_MPEG;
    // Constant quality instead of `bitRate` when above 0 (the export's presets).
    int crf = 0;
    // Frames never refer across a key frame, so each key frame starts a stretch of its own.
    bool closedGop = false;
    // Further x264 options, "key=value:key=value"; empty for none.
    std::string_view x264Params;
    // Encoder threads; 0 leaves it to the codec.
    int threads = 0;
    // The time base of the frames' and packets' times (also the stream's timing in its headers).
    AVRational timeBase{1, 1'000'000};
};

// The encoder settings of `quality` for frames of `width` × `height` pixels.
VideoEncoderSettings videoSettings(RecordingQuality quality, int width, int height);

}  // namespace pimo_capture_native
