// The decoding stage of a movie's reading: libavcodec, threaded, turns one stream's packets into
// frames in presentation order.
#pragma once

#include <expected>
#include <memory>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

struct AVCodecContext;
struct AVCodecParameters;

namespace pimo_capture_native {

class FrameDecoder {
  public:
    static std::expected<std::unique_ptr<FrameDecoder>, RecordingError> open(
        const AVCodecParameters& parameters, int threads);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Hands `packet` to the decoder; a null packet drains it at the end of the stream.
    std::expected<void, RecordingError> send(const AVPacket* packet);
    // The next decoded frame; null when the decoder needs more packets or is drained.
    std::expected<FramePtr, RecordingError> receive();
    // Forgets every packet and frame held, after a seek.
    void flush();

  private:
    FrameDecoder() = default;
    AVCodecContext* context_ = nullptr;
};

}  // namespace pimo_capture_native
