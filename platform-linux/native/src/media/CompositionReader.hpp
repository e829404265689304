// Reads a composition's tracks: for a video track, the source frame it shows at a composition
// time, decoded from its segment's stream (playing forward decodes on; a jump seeks to the key
// frame at or before the source time and decodes forward from it); for an audio track, its
// samples at the composition's rate, silence in its gaps. One reader serves one consumer thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/native/src/media/AudioResampler.hpp"
#include "platform-linux/native/src/media/FrameDecoder.hpp"
#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/MovieDemuxer.hpp"

namespace pimo_capture_native {

// One stream's decoded frames in order from a seek: the demuxer feeding the decoder.
class DecodedStream {
  public:
    static std::expected<DecodedStream, RecordingError> open(const MovieFile& movie,
                                                             const MovieStream& stream,
                                                             int decoderThreads);
    AVRational timeBase() const { return demuxer_->timeBase(); }
    // Continues from the key frame at or before `time` (the stream's time).
    std::expected<void, RecordingError> seek(const MediaTime& time);
    // The next frame; null at the end of the stream.
    std::expected<FramePtr, RecordingError> next();

  private:
    std::unique_ptr<MovieDemuxer> demuxer_;
    std::unique_ptr<FrameDecoder> decoder_;
    bool drained_ = false;
};

// The frames of one stream at ascending or jumping times.
class StreamFrameReader {
  public:
    static std::expected<std::unique_ptr<StreamFrameReader>, RecordingError> open(
        const MovieFile& movie, const MovieStream& stream, int decoderThreads);

    bool reads(const MovieFile& movie, const MovieStream& stream) const {
        return &movie == movie_ && stream.index == streamIndex_;
    }
    // The last frame at or before `time` (the stream's time); the first frame for a time before
    // it, the last one after the end.
    std::expected<FramePtr, RecordingError> frameAt(const MediaTime& time);

  private:
    StreamFrameReader() = default;

    const MovieFile* movie_ = nullptr;
    int streamIndex_ = 0;
    std::optional<DecodedStream> stream_;
    FramePtr current_;  // the last frame at or before the time asked last
    FramePtr next_;     // the frame after it, once decoded
};

class CompositionVideoReader {
  public:
    // `composition` must outlive the reader.
    explicit CompositionVideoReader(const MovieComposition& composition, int decoderThreads = 2)
        : composition_(composition), decoderThreads_(decoderThreads) {}

    // The frame of the video track `trackID` shown at `time`; null in a gap, past the end or for
    // a track the composition lacks.
    std::expected<FramePtr, RecordingError> frame(std::int32_t trackID, const MediaTime& time);

  private:
    const MovieComposition& composition_;
    const int decoderThreads_;
    // By track ID: the reader of the segment stream read last.
    std::map<std::int32_t, std::unique_ptr<StreamFrameReader>> readers_;
};

class CompositionAudioReader {
  public:
    // `composition` must outlive the reader.
    CompositionAudioReader(const MovieComposition& composition, std::int32_t trackID,
                           int sampleRate = 48'000, int channels = 2)
        : composition_(composition),
          trackID_(trackID),
          sampleRate_(sampleRate),
          channels_(channels) {}

    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

    // `count` sample frames, interleaved float, from sample `first` of the composition (sample n
    // plays at n / rate seconds): each segment's sound at its place, silence elsewhere.
    std::expected<std::vector<float>, RecordingError> read(std::int64_t first, int count);

  private:
    // The sound of one segment being read, positioned at composition sample `nextSample`.
    struct SegmentSound {
        const CompositionSegment* segment = nullptr;
        std::optional<DecodedStream> stream;
        std::unique_ptr<AudioResampler> resampler;
        std::vector<float> pending;  // samples from `nextSample` on
        std::int64_t nextSample = 0;
        bool ended = false;
    };

    // The first composition sample at or after `time`.
    std::int64_t sampleAt(const MediaTime& time) const;
    std::expected<void, RecordingError> position(const CompositionSegment& segment,
                                                 std::int64_t sample);
    std::expected<void, RecordingError> fill(std::size_t wanted);

    const MovieComposition& composition_;
    const std::int32_t trackID_;
    const int sampleRate_;
    const int channels_;
    SegmentSound sound_;
};

}  // namespace pimo_capture_native
