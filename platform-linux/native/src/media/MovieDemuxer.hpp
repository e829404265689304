// The demuxing stage of a movie's reading: the packets of one stream, in file order, from a
// reading position of its own; a seek lands on the key frame at or before a time.
#pragma once

#include <expected>
#include <memory>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"

namespace pimo_capture_native {

class MovieDemuxer {
  public:
    static std::expected<std::unique_ptr<MovieDemuxer>, RecordingError> open(
        const MovieFile& movie, const MovieStream& stream);

    const AVCodecParameters* codecParameters() const;
    AVRational timeBase() const;

    // The next packet of the stream; null at the end of the file.
    std::expected<PacketPtr, RecordingError> read();
    // The next `read` starts at the key frame at or before `time` (the stream's time), or at the
    // stream's beginning when no key frame lies before it.
    std::expected<void, RecordingError> seek(const MediaTime& time);

  private:
    MovieDemuxer() = default;

    std::unique_ptr<MovieFile> movie_;
    AVFormatContext* format_ = nullptr;  // owned by `movie_`
    int index_ = 0;
};

}  // namespace pimo_capture_native
