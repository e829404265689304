// The samples of one audio track on a movie's timeline: chunks of planar float placed at their
// positions and cut into the encoder's 1,024-sample frames through an AVAudioFifo. The track stays
// within one frame of the positions it is given: a chunk that starts more than a frame after the
// samples so far is preceded by silence, one that starts more than a frame before them loses the
// overlap. Samples before position 0 are left out.
#pragma once

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

class AudioTimeline final {
  public:
    AudioTimeline(int channels, int sampleRate);

    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }

    // Whether `pcm` is planar float with this track's channels and rate.
    bool accepts(const AVFrame& pcm) const;

    // Places `pcm`, which `accepts` took, at sample `position` of the track (0 = the movie's
    // start) and answers the frames completed, timed in samples.
    std::expected<std::vector<FramePtr>, std::string> add(const AVFrame& pcm,
                                                          std::int64_t position);

    // Ends the track at `endPosition`: silence up to it, or the samples past it not yet framed
    // dropped; answers the remaining frames, the last one shorter.
    std::expected<std::vector<FramePtr>, std::string> finish(std::int64_t endPosition);

  private:
    struct FifoRelease {
        void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
    };

    std::expected<void, std::string> write(const std::vector<const float*>& planes, int count);
    std::expected<void, std::string> writeSilence(std::int64_t count);
    // Frames of up to 1,024 of the first `available` queued samples while at least `atLeast`
    // remain.
    std::expected<void, std::string> takeFrames(int atLeast, int available,
                                                std::vector<FramePtr>& frames);

    int channels_;
    int sampleRate_;
    std::unique_ptr<AVAudioFifo, FifoRelease> fifo_;
    // The position of the next sample written to the fifo, and of the first one not yet framed.
    std::int64_t next_ = 0;
    std::int64_t framed_ = 0;
};

}  // namespace pimo_capture_native
