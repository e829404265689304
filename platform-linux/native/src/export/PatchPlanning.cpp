/*
 * Works out which stretches of a movie must be re-encoded to show its overlays, or answers that a
 * partial export isn't worthwhile. `editedVideoPatchRanges` merges the overlays' times, runs the
 * cheap tests on the request and the movie, and only then lets `idrTimes` read through the
 * packets. The stretches are widened to the sync times found and merged again, since neighbours
 * may now meet. An absent plan is a normal result, kept apart from an error, which means that
 * reading failed or was cancelled.
 */
#include "platform-linux/native/src/export/PatchPlanning.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

#include "platform-linux/native/src/export/AvcParameterSets.hpp"
#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::size_t kMaxPatches = 8;
constexpr double kEndTolerance = 0.001;

double coverage(const std::vector<MediaTimeRange>& intervals) {
    double seconds = 0;
    for (const auto& interval : intervals)
        seconds += interval.duration.seconds();
    return seconds;
}

}  // namespace

// Sorting by start means that only the last merged interval can meet the next one. [0,2), [2,3)
// and [5,6) become [0,3) and [5,6).
std::vector<MediaTimeRange> mergedIntervals(std::vector<MediaTimeRange> intervals) {
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<MediaTimeRange> merged;
    for (const auto& interval : intervals) {
        if (!(interval.duration > MediaTime::zero()))
            continue;
        if (!merged.empty() && interval.start <= merged.back().end()) {
            // The later end wins, so an interval lying wholly inside the previous one doesn't
            // shorten it.
            MediaTime end = std::max(merged.back().end(), interval.end());
            merged.back() = MediaTimeRange::fromStartToEnd(merged.back().start, end);
        } else {
            merged.push_back(interval);
        }
    }
    return merged;
}

// The times come in the order of the packets, which is decoding order; the caller sorts them.
std::expected<std::vector<MediaTime>, RecordingError> idrTimes(const MovieFile& movie,
                                                               const MovieStream& video,
                                                               std::stop_token stop) {
    const AVCodecParameters& codec = *video.codecParameters;
    // avcC: the NAL length size sits in the low bits of its fifth byte.
    if (codec.codec_id != AV_CODEC_ID_H264 || codec.extradata_size < 7 || codec.extradata[0] != 1)
        return std::unexpected(RecordingError("The video is not length-prefixed H.264"));
    // The two low bits hold the size minus one: 3 means four-byte lengths.
    const int lengthSize = (codec.extradata[4] & 3) + 1;

    auto reading = movie.reopen();
    if (!reading)
        return std::unexpected(std::move(reading.error()));
    // Streams other than the video are discarded in the reopened movie's context, so the demuxer
    // needn't return their packets.
    AVFormatContext* format = (*reading)->formatContext();
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard =
            static_cast<int>(i) == video.index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVRational timeBase = format->streams[video.index]->time_base;
    std::vector<MediaTime> times;
    PacketPtr packet = allocatePacket();
    for (std::int64_t count = 1;; ++count) {
        if (count % 256 == 0 && stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return std::unexpected(RecordingError(avErrorText(read)));
        // The key flag alone isn't enough, as it can also mark recovery points; the NAL units are
        // searched for a real IDR slice. A key packet without a presentation time is passed over.
        if (packet->stream_index == video.index && (packet->flags & AV_PKT_FLAG_KEY) &&
            packet->pts != AV_NOPTS_VALUE &&
            holdsIdrSlice({packet->data, static_cast<std::size_t>(packet->size)}, lengthSize) &&
            timeBase.den <= INT32_MAX)
            times.emplace_back(packet->pts * timeBase.num, static_cast<std::int32_t>(timeBase.den));
        // The same packet object is used for every read, so its data must be released before the
        // next one.
        av_packet_unref(packet.get());
    }
    // The loop looks at `stop` only every 256 packets, so a short file could otherwise end without
    // noticing a request.
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    return times;
}

std::expected<std::optional<std::vector<MediaTimeRange>>, RecordingError> editedVideoPatchRanges(
    const EditedVideoRequest& request, const MovieFile& movie, const OverlayFrames& overlays,
    std::stop_token stop) {
    using Plan = std::optional<std::vector<MediaTimeRange>>;
    std::vector<MediaTimeRange> shown;
    for (const auto& overlay : overlays)
        shown.insert(shown.end(), overlay->ranges.begin(), overlay->ranges.end());
    shown = mergedIntervals(std::move(shown));
    if (request.settings.quality != EditedVideoRequest::Settings::Quality::high ||
        request.segments.size() != 1 || request.segments[0].startMs != 0 || shown.empty())
        return Plan();
    const MediaTimeRange kept = request.segments[0].time();
    const double length = kept.duration.seconds();
    // Overlays shown for half the length or more give no plan: for a 10 s movie, 4.9 s passes and
    // 5 s doesn't. The negated comparison also turns down a length of zero.
    if (!(coverage(shown) < length / 2))
        return Plan();

    const MovieStream* video = movie.firstStream(MovieStreamKind::video);
    if (video == nullptr)
        return Plan();
    const AVFormatContext& format = *movie.formatContext();
    // The container's duration is in units of `AV_TIME_BASE`. The segment must match it within a
    // millisecond, so that nothing is trimmed off the end.
    if (format.duration == AV_NOPTS_VALUE ||
        !(std::fabs(kept.duration.seconds() -
                    static_cast<double>(format.duration) / AV_TIME_BASE) <= kEndTolerance))
        return Plan();
    // `idrTimes` reports an unsuitable header as an error; testing it here first makes it an
    // absent plan instead.
    if (video->transform != AffineTransform::identity() ||
        video->codecParameters->codec_id != AV_CODEC_ID_H264 ||
        video->codecParameters->extradata_size < 7 || video->codecParameters->extradata[0] != 1)
        return Plan();

    auto idr = idrTimes(movie, *video, stop);
    if (!idr)
        return std::unexpected(std::move(idr.error()));
    // Both ends of the movie count as sync points, so a stretch before the first IDR frame or
    // after the last one still has a boundary.
    std::vector<MediaTime> sync{MediaTime::zero(), kept.duration};
    for (const MediaTime& time : *idr) {
        if (kept.containsTime(time))
            sync.push_back(time - kept.start);
    }
    std::sort(sync.begin(), sync.end());

    std::vector<MediaTimeRange> widened;
    // Each start moves back to the last sync time at or before it, each end forward to the first
    // at or after it. With sync times 0, 2, 4 and so on up to 10, [2.5,3.5) becomes [2,4), while
    // [2,4) stays as it is. A stretch starting at or past the movie's end shrinks to nothing, and
    // the merge drops it.
    for (const auto& interval : shown) {
        auto after = std::upper_bound(sync.begin(), sync.end(), interval.start);
        MediaTime start = after == sync.begin() ? MediaTime::zero() : *std::prev(after);
        auto atOrAfter = std::lower_bound(sync.begin(), sync.end(), interval.end());
        MediaTime end = atOrAfter == sync.end() ? kept.duration : *atOrAfter;
        widened.push_back(MediaTimeRange::fromStartToEnd(start, end));
    }
    widened = mergedIntervals(std::move(widened));
    // Widening can add much when IDR frames are sparse, so the half-length limit is applied again.
    if (widened.size() > kMaxPatches || !(coverage(widened) < length / 2))
        return Plan();
    return Plan(std::move(widened));
}

}  // namespace pimo_capture_native
