/*
 * Writes the patched movie in one pass over the source, copying audio and untouched video packets
 * and putting rendered packets in place of each splice's run. `run` sets up the reader, the track
 * map and the muxer, then `copy` sends each packet on and calls `writeSplice` where a run begins.
 * Samples from a patch are rewritten to the source's NAL length size first. A mismatch is reported
 * as `declined`, a failure as an error; in both cases `run` cancels the output, so packets already
 * written don't matter.
 */
#include "platform-linux/native/src/export/PatchedCopy.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform-linux/native/src/media/MovieDemuxer.hpp"
#include "platform-linux/native/src/media/Mp4Muxer.hpp"

namespace pimo_capture_native {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A patch sample with the source's NAL length size, its own sets left out (the track's
// configuration lists them); empty when a unit is too long for that size.
std::optional<std::vector<std::uint8_t>> resized(std::span<const std::uint8_t> sample, int from,
                                                 int to) {
    std::vector<std::uint8_t> out;
    out.reserve(sample.size());
    bool fits = true;
    bool wellFormed = forEachNal(sample, from, [&](std::span<const std::uint8_t> nal) {
        const int type = nal[0] & 0x1f;
        if (type == kNalSequenceSet || type == kNalPictureSet)
            return;
        // Two length bytes can describe at most 65535 bytes, so a unit of 65536 is refused. Four
        // bytes need no test, and shifting by 32 is avoided.
        if (to < 4 && nal.size() >= (std::size_t{1} << (8 * to))) {
            fits = false;
            return;
        }
        // Lengths are stored high byte first: 300 in two bytes becomes 1, 44.
        for (int i = to - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(nal.size() >> (8 * i)));
        out.insert(out.end(), nal.begin(), nal.end());
    });
    if (!wellFormed || !fits)
        return std::nullopt;
    return out;
}

struct ParametersRelease {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersRelease>;

}  // namespace

PatchedCopy::PatchedCopy(const MovieFile& source, const MovieStream& video, std::vector<int> audio,
                         const SourceFacts& facts, std::vector<Splice>& splices,
                         std::size_t videoPackets)
    : source_(source),
      video_(video),
      audio_(std::move(audio)),
      facts_(facts),
      splices_(splices),
      videoPackets_(videoPackets) {}

PatchedCopy::~PatchedCopy() = default;

std::expected<CopyOutcome, RecordingError> PatchedCopy::run(const AvcConfiguration& configuration,
                                                            const std::filesystem::path& to,
                                                            const ExportProgress& progress,
                                                            std::stop_token stop) {
    auto reading = source_.reopen();
    if (!reading)
        return std::unexpected(std::move(reading.error()));
    AVFormatContext* format = (*reading)->formatContext();
    // Maps source stream to output track: -1 is dropped, 0 is the video, and audio streams follow
    // from 1 in the order of `audio_`. The order of `tracks` below must agree with it.
    std::vector<int> trackOf(format->nb_streams, -1);
    trackOf[static_cast<std::size_t>(video_.index)] = 0;
    for (std::size_t i = 0; i < audio_.size(); ++i)
        trackOf[static_cast<std::size_t>(audio_[i])] = static_cast<int>(i) + 1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = trackOf[i] < 0 ? AVDISCARD_ALL : AVDISCARD_DEFAULT;

    ParametersPtr videoParameters(avcodec_parameters_alloc());
    if (!videoParameters ||
        avcodec_parameters_copy(videoParameters.get(), video_.codecParameters) < 0)
        return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
    // The copied parameters still carry the source's configuration. It is replaced by the given
    // one, which has to list the patches' sets too because `resized` strips them from the samples.
    const std::vector<std::uint8_t> avcC = configuration.bytes();
    av_freep(&videoParameters->extradata);
    // FFmpeg requires zeroed padding after the extradata, which `extradata_size` doesn't count.
    videoParameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!videoParameters->extradata)
        return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
    std::memcpy(videoParameters->extradata, avcC.data(), avcC.size());
    videoParameters->extradata_size = static_cast<int>(avcC.size());
    // Tracks are declared with the source's time bases, because packets are passed on without
    // rescaling their times.
    std::vector<Mp4TrackFormat> tracks{{videoParameters.get(), facts_.timeBase}};
    for (int index : audio_)
        tracks.push_back({format->streams[index]->codecpar, format->streams[index]->time_base});
    auto muxer = Mp4Muxer::create(to, tracks, Mp4Layout::faststart);
    if (!muxer)
        return std::unexpected(RecordingError("Couldn't create the video file: " + muxer.error()));
    // Must be set before `copy`, whose writes go through this member.
    muxer_ = std::move(*muxer);

    auto outcome = copy(format, trackOf, progress, stop);
    if (!outcome || *outcome != CopyOutcome::written) {
        muxer_->cancel();
        return outcome;
    }
    if (auto done = muxer_->finish(); !done) {
        muxer_->cancel();
        return std::unexpected(RecordingError("The video cannot be written: " + done.error()));
    }
    return CopyOutcome::written;
}

// `splices_` must be in ascending order of position, since `next` only moves forward. Video
// packets are counted as they are read, and that count is compared with the splice's indexes.
std::expected<CopyOutcome, RecordingError> PatchedCopy::copy(AVFormatContext* format,
                                                             const std::vector<int>& trackOf,
                                                             const ExportProgress& progress,
                                                             std::stop_token stop) {
    std::size_t videoIndex = 0;
    std::size_t next = 0;  // the first splice not yet written
    auto lastReport = std::chrono::steady_clock::now();
    for (;;) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        // A new packet for each read, as `write` hands the old one over.
        PacketPtr packet = allocatePacket();
        if (!packet)
            return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
        const int read = av_read_frame(format, packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return std::unexpected(RecordingError(avErrorText(read)));
        const int track = trackOf[static_cast<std::size_t>(packet->stream_index)];
        if (track < 0)
            continue;
        if (track > 0) {
            if (auto written = write(track, std::move(packet)); !written)
                return std::unexpected(std::move(written.error()));
            continue;
        }
        const std::size_t index = videoIndex++;
        // An empty splice has `first` and `last` at 0 and would otherwise swallow the first
        // packet.
        while (next < splices_.size() && splices_[next].pts.empty())
            ++next;
        // The whole patch is written when the run's first packet arrives, and the run's own
        // packets are dropped. For a run of 10 to 14, packet 10 triggers the patch, 11 to 13 are
        // skipped, and 14 moves on to the next splice.
        if (next < splices_.size() && index >= splices_[next].first) {
            if (index == splices_[next].first) {
                auto spliced = writeSplice(splices_[next]);
                if (!spliced || *spliced != CopyOutcome::written)
                    return spliced;
            }
            // A separate test rather than an `else`, because a run of one packet is both first and
            // last.
            if (index == splices_[next].last)
                ++next;
        } else {
            // A copied packet may carry parameter sets inside its data. One that defines the
            // patches' id would overwrite their set in the decoder, so the copy is given up.
            if (definesTakenId(*packet))
                return CopyOutcome::declined;
            if (auto written = write(0, std::move(packet)); !written)
                return std::unexpected(std::move(written.error()));
        }
        const auto now = std::chrono::steady_clock::now();
        if (progress && now - lastReport >= kProgressInterval && videoPackets_ > 0) {
            lastReport = now;
            progress(std::min(1.0, static_cast<double>(index) / videoPackets_));
        }
    }
    // Splice positions rest on the expected number of video packets; a different count means they
    // can't be relied on for this reading.
    if (videoIndex != videoPackets_)
        return CopyOutcome::declined;
    return CopyOutcome::written;
}

bool PatchedCopy::definesTakenId(const AVPacket& packet) const {
    bool taken = false;
    forEachNal({packet.data, static_cast<std::size_t>(packet.size)},
               facts_.configuration.lengthSize, [&](std::span<const std::uint8_t> nal) {
                   // The low five bits of a NAL unit's first byte hold its type.
                   const int type = nal[0] & 0x1f;
                   if (type == kNalSequenceSet || type == kNalPictureSet)
                       taken = taken || definedSetId(nal, type == kNalSequenceSet) == facts_.freeId;
               });
    return taken;
}

// The rendered packets' own times only prove their order; the times written come from the splice.
// Frame times 3000, 3512 and 4536 with a lead of 1000 give decode times 2000, 2512 and 3536, and
// durations 512, 1024 and `lastDuration`.
std::expected<CopyOutcome, RecordingError> PatchedCopy::writeSplice(const Splice& splice) {
    const MovieStream* stream = splice.movie->firstStream(MovieStreamKind::video);
    auto demuxer = MovieDemuxer::open(*splice.movie, *stream);
    if (!demuxer)
        return std::unexpected(std::move(demuxer.error()));
    std::optional<std::int64_t> previous;
    for (std::size_t j = 0;; ++j) {
        auto packet = (*demuxer)->read();
        if (!packet)
            return std::unexpected(std::move(packet.error()));
        // Too few packets are noticed only here, at the end of the patch; too many are caught
        // below as soon as one exceeds the list.
        if (!*packet)
            return j == splice.pts.size() ? CopyOutcome::written : CopyOutcome::declined;
        AVPacket& p = **packet;
        // One packet per replaced frame, in presentation order: no frame was reordered.
        if (j >= splice.pts.size() || p.pts == AV_NOPTS_VALUE || p.pts != p.dts ||
            (previous && p.pts <= *previous))
            return CopyOutcome::declined;
        previous = p.pts;
        auto data = resized({p.data, static_cast<std::size_t>(p.size)}, splice.lengthSize,
                            facts_.configuration.lengthSize);
        if (!data)
            return CopyOutcome::declined;
        PacketPtr out = allocatePacket();
        if (!out || av_new_packet(out.get(), static_cast<int>(data->size())) < 0)
            return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
        std::memcpy(out->data, data->data(), data->size());
        out->pts = splice.pts[j];
        out->dts = splice.pts[j] - splice.decodeLead;
        // Each frame lasts until the next one starts, so uneven spacing in the source is kept.
        out->duration =
            j + 1 < splice.pts.size() ? splice.pts[j + 1] - splice.pts[j] : splice.lastDuration;
        // Only the key flag is carried over; other flags of the rendered packet are dropped.
        out->flags = p.flags & AV_PKT_FLAG_KEY;
        if (auto written = write(0, std::move(out)); !written)
            return std::unexpected(std::move(written.error()));
    }
}

std::expected<void, RecordingError> PatchedCopy::write(int track, PacketPtr packet) {
    // The byte offset belonged to the file the packet was read from; -1 marks it as unknown.
    packet->pos = -1;
    if (auto written = muxer_->write(track, std::move(packet)); !written)
        return std::unexpected(RecordingError("The video cannot be written: " + written.error()));
    return {};
}

}  // namespace pimo_capture_native
