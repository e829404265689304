/*
 * Finds which run of source packets a patch replaces and what times its packets must take.
 * `videoPacketTimes` lists the timing of the video packets in decoding order, and `spliceOf` works
 * on that list, so the indexes in a splice count video packets only. Results that can't be spliced
 * come back as an empty optional.
 */
#include "platform-linux/native/src/export/PatchSplices.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <utility>

#include "platform-linux/native/src/media/MovieDemuxer.hpp"

namespace pimo_capture_native {

std::expected<std::optional<std::vector<PacketTiming>>, RecordingError> videoPacketTimes(
    const MovieFile& movie, const MovieStream& video, std::stop_token stop) {
    auto demuxer = MovieDemuxer::open(movie, video);
    if (!demuxer)
        return std::unexpected(std::move(demuxer.error()));
    std::vector<PacketTiming> times;
    for (;;) {
        // Also tested before the first read, when the size is 0, so an earlier stop request costs
        // no reading.
        if (times.size() % 256 == 0 && stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        auto packet = (*demuxer)->read();
        if (!packet)
            return std::unexpected(std::move(packet.error()));
        if (!*packet)
            break;
        const AVPacket& p = **packet;
        if (p.pts == AV_NOPTS_VALUE || p.dts == AV_NOPTS_VALUE)
            return std::optional<std::vector<PacketTiming>>();
        times.push_back({p.pts, p.dts, p.duration});
    }
    return std::optional(std::move(times));
}

std::optional<Splice> spliceOf(const std::vector<PacketTiming>& timing, AVRational timeBase,
                               const MediaTimeRange& range) {
    Splice splice;
    std::optional<std::size_t> first;
    std::size_t count = 0;
    std::int64_t shownUntil = 0;
    for (std::size_t i = 0; i < timing.size(); ++i) {
        const MediaTime time(timing[i].pts * timeBase.num, timeBase.den);
        if (!range.containsTime(time))
            continue;
        if (!first)
            first = i;
        splice.last = i;
        ++count;
        splice.pts.push_back(timing[i].pts);
        shownUntil = std::max(shownUntil, timing[i].pts + timing[i].duration);
    }
    // No frame lies in the range: a splice with empty `pts` is returned, which `PatchedCopy`
    // skips.
    if (!first)
        return Splice{};
    splice.first = *first;
    // Hits at indexes 10, 11 and 13 count 3 but span 4, so packet 12, shown outside the range,
    // would be lost.
    if (count != splice.last - splice.first + 1)
        return std::nullopt;
    std::sort(splice.pts.begin(), splice.pts.end());
    if (std::adjacent_find(splice.pts.begin(), splice.pts.end()) != splice.pts.end())
        return std::nullopt;
    // With a first frame shown at 3000 and decoded at 2000, the lead is 1000 and each patch packet
    // is decoded 1000 before its time. Clamping at zero keeps decoding from coming after display.
    splice.decodeLead = std::max<std::int64_t>(0, splice.pts.front() - timing[splice.first].dts);
    const std::int64_t firstDts = splice.pts.front() - splice.decodeLead;
    const std::int64_t lastDts = splice.pts.back() - splice.decodeLead;
    // Decode times must keep rising across both joins; equality counts as a clash.
    if ((splice.first > 0 && timing[splice.first - 1].dts >= firstDts) ||
        (splice.last + 1 < timing.size() && timing[splice.last + 1].dts <= lastDts))
        return std::nullopt;
    splice.lastDuration = shownUntil - splice.pts.back();
    // Without usable packet durations, the gap between the last two frames is taken, or 1 for a
    // single frame.
    if (splice.lastDuration <= 0)
        splice.lastDuration =
            splice.pts.size() > 1 ? splice.pts.back() - splice.pts[splice.pts.size() - 2] : 1;
    return splice;
}

}  // namespace pimo_capture_native
