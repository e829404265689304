// The encoders of a movie, one elementary stream each: frames in, packets out. The recording writer
// and the video export feed them from their own threads; the muxer takes their packets.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"

namespace pimo_capture_native {

class MediaEncoder {
  public:
    virtual ~MediaEncoder() = default;

    // The open codec: its parameters for the muxer, and the time base of the frames it takes and
    // the packets it answers.
    virtual const AVCodecContext& codec() const = 0;

    // Encodes `frame` (its `pts` in the codec's time base); nullptr drains the encoder. Answers
    // the packets completed so far, in decoding order, or the codec's failure.
    virtual std::expected<std::vector<PacketPtr>, std::string> encode(const AVFrame* frame) = 0;
};

// H.264 with `settings`; frames in `settings.pixelFormat`, times in `settings.timeBase`.
std::expected<std::unique_ptr<MediaEncoder>, std::string> openVideoEncoder(
    const VideoEncoderSettings& settings);

struct AudioEncoderSettings {
    int sampleRate = 48000;
    int channels = 1;
    std::int64_t bitRate = 96'000;
};

// FFmpeg's own AAC encoder; frames of planar float at `sampleRate`, 1,024 samples each (the last
// may be shorter), times in samples.
std::expected<std::unique_ptr<MediaEncoder>, std::string> openAudioEncoder(
    const AudioEncoderSettings& settings);

inline constexpr int kAacFrameSamples = 1024;

}  // namespace pimo_capture_native
