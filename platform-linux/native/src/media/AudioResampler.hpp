// The converting stage of a movie's sound: libswresample turns decoded frames of any layout and
// rate into interleaved 32-bit float samples at the composition's rate and channel count.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "platform-linux/native/src/recording/RecordingError.hpp"

struct AVFrame;
struct SwrContext;

namespace pimo_capture_native {

class AudioResampler {
  public:
    AudioResampler(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {}
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Appends the samples of `frame`, from its sample `skip` on, to `out`.
    std::expected<void, RecordingError> convert(const AVFrame& frame, int skip,
                                                std::vector<float>& out);
    // Appends what the resampler still holds, at the end of a stream.
    std::expected<void, RecordingError> drain(std::vector<float>& out);

  private:
    std::expected<void, RecordingError> configure(const AVFrame& frame);
    std::expected<void, RecordingError> run(const std::uint8_t* const* input, int samples,
                                            std::vector<float>& out);

    const int sampleRate_;
    const int channels_;
    SwrContext* context_ = nullptr;  // for the input format of the last frame
    int inputRate_ = 0;
    int inputFormat_ = -1;
    std::uint64_t inputLayout_ = 0;
    int inputChannels_ = 0;
};

}  // namespace pimo_capture_native
