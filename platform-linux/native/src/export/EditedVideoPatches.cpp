/*
 * Exports an edit by encoding just the given ranges again and joining them with the source movie.
 * The plan is checked first: the video must be one unshifted stretch of one movie, and each range
 * must map to its own run of source pictures, a splice. Each splice with pictures is then rendered
 * to its own file and compared with the source. Last, a PatchedCopy writes the result from the
 * source, the splices and the joined parameter sets.
 */
#include "platform-linux/native/src/export/EditedVideoPatches.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <utility>

#include "platform-linux/native/src/export/PatchCompatibility.hpp"
#include "platform-linux/native/src/export/PatchSplices.hpp"
#include "platform-linux/native/src/export/PatchedCopy.hpp"
#include "platform-linux/native/src/export/RenderFolder.hpp"

namespace pimo_capture_native {

namespace {

namespace fs = std::filesystem;

constexpr double kRenderShare = 0.9;
constexpr double kCopyShare = 0.1;

}  // namespace

// Gives true when `to` was written, false when this edit cannot be made by patching, and an error
// when a step fails or is stopped. A false can still come after rendering, when a patch does not
// match the source.
std::expected<bool, RecordingError> exportVideoPatches(const MovieComposition& composition,
                                                       const OverlayFrames& overlays,
                                                       const std::vector<MediaTimeRange>& ranges,
                                                       const fs::path& to,
                                                       const ExportProgress& progress,
                                                       std::stop_token stop) {
    const CompositionTrack* video = nullptr;
    std::vector<int> audio;
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::video && video == nullptr)
            video = &track;
    }
    // The copy keeps the source's timeline: one stretch of one movie, where it lies in the movie.
    if (video == nullptr || video->segments.size() != 1 ||
        video->segments[0].sourceRange.start != video->segments[0].targetStart)
        return false;
    const CompositionSegment& segment = video->segments[0];
    const MovieFile& movie = *segment.movie;
    for (const auto& track : composition.tracks()) {
        if (track.kind != CompositionTrack::Kind::audio || track.segments.empty())
            continue;
        if (track.segments.size() != 1 || track.segments[0].movie.get() != &movie)
            return false;
        audio.push_back(track.segments[0].stream->index);
    }
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    // The query answers 1 for a codec MP4 can hold, 0 for one it cannot and a negative value when
    // that is unknown; all but 1 are refused.
    for (int index : audio) {
        if (mp4 == nullptr ||
            avformat_query_codec(mp4, movie.formatContext()->streams[index]->codecpar->codec_id,
                                 FF_COMPLIANCE_NORMAL) != 1)
            return false;
    }
    auto source = sourceFacts(movie, *segment.stream);
    if (!source)
        return false;
    // The result has two layers: a missing outer value is a failure to report, an empty inner one
    // means the edit cannot be patched.
    auto timing = videoPacketTimes(movie, *segment.stream, stop);
    if (!timing)
        return std::unexpected(std::move(timing.error()));
    if (!*timing)
        return false;

    std::vector<Splice> splices;
    for (const MediaTimeRange& range : ranges) {
        auto splice = spliceOf(**timing, source->timeBase, range);
        if (!splice)
            return false;
        splices.push_back(std::move(*splice));
    }
    // Neighbours may not share a picture: a splice starting at pts 3000 after one ending at 3000
    // is refused.
    for (std::size_t i = 1; i < splices.size(); ++i) {
        if (!splices[i].pts.empty() && !splices[i - 1].pts.empty() &&
            splices[i].first <= splices[i - 1].last)
            return false;
    }

    auto folder = RenderFolder::create(to);
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    const auto settings = patchSettings(*source);
    double total = 0;
    for (const auto& range : ranges)
        total += range.duration.seconds();
    double done = 0;
    // One configuration serves all patches; it stays empty when no range holds a picture.
    std::optional<AvcConfiguration> shared;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        const MediaTimeRange& range = ranges[i];
        Splice& splice = splices[i];
        // Ranges of 2 s and 6 s get 0 to 0.225 and 0.225 to 0.9. `done` moves on before the skip
        // below, so a range without pictures still counts.
        const double base = done / total * kRenderShare;
        const double span = range.duration.seconds() / total * kRenderShare;
        done += range.duration.seconds();
        if (splice.pts.empty())
            continue;
        PatchEncoding encoding;
        encoding.video = settings->video;
        // The patch gets pictures at the source's own times: pts 1001 in a 1/30000 base becomes
        // 1001/30000 s. Source times serve as composition times because the segment starts at the
        // same time in both.
        for (std::int64_t pts : splice.pts)
            encoding.frameTimes.emplace_back(pts * source->timeBase.num, source->timeBase.den);
        const fs::path file = (*folder)->file(i);
        auto rendered = renderEditedComposition(
            composition, overlays, ExportQuality::high, file, range,
            [&](double p) {
                if (progress)
                    progress(base + p * span);
            },
            stop, &encoding);
        if (!rendered)
            return std::unexpected(std::move(rendered.error()));
        (*folder)->adopt(i);
        auto opened = openMovie(file);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        const MovieStream* patch = (*opened)->firstStream(MovieStreamKind::video);
        if (patch == nullptr || !patchMatchesSource(*patch, *source, shared))
            return false;
        splice.lengthSize = shared->lengthSize;
        splice.movie = std::move(*opened);
    }

    // The source's sets stay first, so their places do not change, and the patches' shared sets
    // follow once.
    AvcConfiguration joined = source->configuration;
    if (shared) {
        joined.sequenceSets.insert(joined.sequenceSets.end(), shared->sequenceSets.begin(),
                                   shared->sequenceSets.end());
        joined.pictureSets.insert(joined.pictureSets.end(), shared->pictureSets.begin(),
                                  shared->pictureSets.end());
    }
    // The limits of an AVC configuration record, which counts its sequence sets in 5 bits and its
    // picture sets in 8.
    if (joined.sequenceSets.size() > 31 || joined.pictureSets.size() > 255)
        return false;
    PatchedCopy copy(movie, *segment.stream, audio, *source, splices, (*timing)->size());
    auto copied = copy.run(
        joined, to,
        [&](double fraction) {
            if (progress)
                progress(kRenderShare + kCopyShare * fraction);
        },
        stop);
    if (!copied)
        return std::unexpected(std::move(copied.error()));
    // Any other outcome of the copy is a refusal, not an error.
    return *copied == CopyOutcome::written;
}

}  // namespace pimo_capture_native
