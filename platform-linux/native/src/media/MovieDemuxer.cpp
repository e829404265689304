/*
 * Reads the packets of one stream of a movie through a private reopening of the file, so that its
 * reading position is independent of the movie it was given. Opening picks the stream and tells
 * libavformat to discard the rest; a read then walks the container until a packet of that stream
 * turns up. Seeking moves the same position, so it decides where the next read goes on.
 */
#include "platform-linux/native/src/media/MovieDemuxer.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace pimo_capture_native {

namespace {

// The movie's own trouble, with FFmpeg's words for it.
RecordingError movieError(std::string_view what, int code) {
    return RecordingError(fmt::format("{}: {}", what, avErrorText(code)));
}

}  // namespace

std::expected<std::unique_ptr<MovieDemuxer>, RecordingError> MovieDemuxer::open(
    const MovieFile& movie, const MovieStream& stream) {
    auto own = movie.reopen();
    if (!own)
        return std::unexpected(std::move(own.error()));
    std::unique_ptr<MovieDemuxer> demuxer(new MovieDemuxer());
    demuxer->movie_ = std::move(*own);
    demuxer->format_ = demuxer->movie_->formatContext();
    demuxer->index_ = stream.index;
    if (stream.index < 0 || static_cast<unsigned>(stream.index) >= demuxer->format_->nb_streams)
        return std::unexpected(RecordingError("The movie lacks a stream it had"));
    // Discarding lets libavformat skip the other streams' packets early; `read` still checks the
    // index of what it gets.
    for (unsigned i = 0; i < demuxer->format_->nb_streams; ++i) {
        demuxer->format_->streams[i]->discard =
            static_cast<int>(i) == stream.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return demuxer;
}

const AVCodecParameters* MovieDemuxer::codecParameters() const {
    return format_->streams[index_]->codecpar;
}

AVRational MovieDemuxer::timeBase() const {
    return format_->streams[index_]->time_base;
}

std::expected<PacketPtr, RecordingError> MovieDemuxer::read() {
    PacketPtr packet = allocatePacket();
    if (!packet)
        return std::unexpected(movieError("Cannot read the movie", AVERROR(ENOMEM)));
    while (true) {
        const int code = av_read_frame(format_, packet.get());
        // The end is no error: callers tell it by a null packet in a successful result.
        if (code == AVERROR_EOF)
            return PacketPtr();
        if (code < 0)
            return std::unexpected(movieError("Cannot read the movie", code));
        if (packet->stream_index == index_)
            return packet;
        // The packet object is reused, so its data is released before the next read fills it.
        av_packet_unref(packet.get());
    }
}

std::expected<void, RecordingError> MovieDemuxer::seek(const MediaTime& time) {
    const AVRational base = timeBase();
    std::int64_t ticks = std::numeric_limits<std::int64_t>::min();
    // 900/600 s in a 1/30000 base gives 900 × 30000 / (600 × 1) = 45000 ticks. Rounding down keeps
    // a fraction of a tick from reaching a key frame just after `time`.
    if (time.isNumeric()) {
        ticks = av_rescale_rnd(time.value(), base.den, std::int64_t{time.timescale()} * base.num,
                               AV_ROUND_DOWN);
    }
    if (av_seek_frame(format_, index_, ticks, AVSEEK_FLAG_BACKWARD) >= 0)
        return {};
    // Before the first key frame: start over from the beginning.
    const int code = avformat_seek_file(format_, index_, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min(), ticks, 0);
    if (code < 0)
        return std::unexpected(movieError("Cannot seek in the movie", code));
    return {};
}

}  // namespace pimo_capture_native
