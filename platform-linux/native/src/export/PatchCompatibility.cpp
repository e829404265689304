/*
 * Decides from codec parameters and parsed parameter sets whether re-encoded H.264 stretches can
 * sit in one track with the source's own packets. `sourceFacts` comes first: it refuses a source
 * that can't be matched and picks a set id for the patches. `patchSettings` turns those facts into
 * encoder settings, and `patchMatchesSource` later checks what the encoder really produced against
 * the same facts. The two later steps dereference optionals without testing them, relying on the
 * checks `sourceFacts` has made, so those checks must not be loosened alone.
 */
#include "platform-linux/native/src/export/PatchCompatibility.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace pimo_capture_native {

namespace {

// Each tag is judged by itself: BT.709 primaries with no transfer tag pass, while full range fails
// whatever the other tags say.
bool carriesBt709OrNothing(const AVCodecParameters& p) {
    return (p.color_primaries == AVCOL_PRI_UNSPECIFIED || p.color_primaries == AVCOL_PRI_BT709) &&
           (p.color_trc == AVCOL_TRC_UNSPECIFIED || p.color_trc == AVCOL_TRC_BT709) &&
           (p.color_space == AVCOL_SPC_UNSPECIFIED || p.color_space == AVCOL_SPC_BT709) &&
           (p.color_range == AVCOL_RANGE_UNSPECIFIED || p.color_range == AVCOL_RANGE_MPEG);
}

}  // namespace

std::optional<SourceFacts> sourceFacts(const MovieFile& movie, const MovieStream& video) {
    const AVCodecParameters& p = *video.codecParameters;
    if (p.codec_id != AV_CODEC_ID_H264 || p.width <= 0 || p.height <= 0 || p.width % 2 != 0 ||
        p.height % 2 != 0 || !carriesBt709OrNothing(p))
        return std::nullopt;
    auto configuration =
        AvcConfiguration::parse({p.extradata, static_cast<std::size_t>(p.extradata_size)});
    if (!configuration || configuration->sequenceSets.empty() ||
        configuration->pictureSets.empty() || !profileRank(configuration->profile))
        return std::nullopt;
    // One table covers sequence and picture sets, because the patch uses the same number for both.
    // With sequence set 0 and picture sets 0 and 1, entries 0 and 1 are taken and the search below
    // yields 2.
    std::array<bool, kMaxSetId + 1> used{};
    for (const auto& set : configuration->sequenceSets) {
        auto facts = sequenceSetFacts(set);
        if (!facts || !profileRank(facts->profile) || facts->chromaFormat != 1 ||
            facts->lumaBits != 8 || facts->chromaBits != 8)
            return std::nullopt;
        used[static_cast<std::size_t>(facts->id)] = true;
    }
    for (const auto& set : configuration->pictureSets) {
        auto id = pictureSetId(set);
        if (!id)
            return std::nullopt;
        // Picture set ids can run higher than sequence set ids; one beyond the table can't clash
        // with an id chosen from it.
        if (*id <= kMaxSetId)
            used[static_cast<std::size_t>(*id)] = true;
    }
    auto free = std::find(used.begin(), used.end(), false);
    if (free == used.end())
        return std::nullopt;

    SourceFacts facts;
    facts.configuration = std::move(*configuration);
    facts.freeId = static_cast<int>(free - used.begin());
    facts.width = p.width;
    facts.height = p.height;
    // Borrowed, not copied: the facts are valid only as long as the codec parameters of `video`.
    facts.parameters = &p;
    const AVStream* stream = movie.formatContext()->streams[video.index];
    facts.timeBase = stream->time_base;
    // The average rate may be unknown (0/0), so the stream's base rate stands in. 30000/1001
    // rounds to 30 and 0.4 is raised to 1; with neither rate known the default of 30 stays.
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        facts.frameRate = std::clamp(static_cast<int>(std::lround(av_q2d(rate))), 1, 240);
    return facts;
}

std::unique_ptr<PatchSettings> patchSettings(const SourceFacts& source) {
    auto settings = std::make_unique<PatchSettings>();
    settings->video = highExportVideoSettings(source.width, source.height, source.frameRate);
    const int rank = *profileRank(source.configuration.profile);
    settings->video.profile = rank == 0 ? "baseline" : rank == 1 ? "main" : "high";
    // The level goes in as the source's level number, for example 31 for level 3.1. x264 gives the
    // picture set the same id as the sequence set, so this one option moves both.
    settings->x264Params = "sps-id=" + std::to_string(source.freeId) +
                           ":level=" + std::to_string(static_cast<int>(source.configuration.level));
    settings->video.x264Params = settings->x264Params;
    settings->video.maxBFrames = 0;
    // A patch is a few seconds among copied ones: made quickly at the export's quality (its CRF),
    // a little larger rather than several times slower.
    settings->video.preset = "veryfast";
    // Patch packets go into the source's track, so the encoder is asked for the same clock and the
    // same colour tags.
    settings->video.timeBase = source.timeBase;
    const AVCodecParameters& p = *source.parameters;
    settings->video.colorPrimaries = p.color_primaries;
    settings->video.colorTransfer = p.color_trc;
    settings->video.colorSpace = p.color_space;
    settings->video.colorRange = p.color_range;
    return settings;
}

// `shared` changes only on success: the first accepted patch sets it, and each later one must
// carry identical sets, since one track configuration has to describe them all.
bool patchMatchesSource(const MovieStream& rendered, const SourceFacts& source,
                        std::optional<AvcConfiguration>& shared) {
    const AVCodecParameters& p = *rendered.codecParameters;
    const AVCodecParameters& s = *source.parameters;
    if (p.codec_id != AV_CODEC_ID_H264 || p.width != source.width || p.height != source.height ||
        p.video_delay != 0 || rendered.transform != AffineTransform::identity())
        return false;
    // An untagged source property sets no condition; a tagged one must be repeated exactly by the
    // patch.
    if ((s.color_primaries != AVCOL_PRI_UNSPECIFIED && p.color_primaries != s.color_primaries) ||
        (s.color_trc != AVCOL_TRC_UNSPECIFIED && p.color_trc != s.color_trc) ||
        (s.color_space != AVCOL_SPC_UNSPECIFIED && p.color_space != s.color_space) ||
        (s.color_range != AVCOL_RANGE_UNSPECIFIED && p.color_range != s.color_range))
        return false;
    auto configuration =
        AvcConfiguration::parse({p.extradata, static_cast<std::size_t>(p.extradata_size)});
    if (!configuration || configuration->sequenceSets.size() != 1 ||
        configuration->pictureSets.size() != 1)
        return false;
    auto facts = sequenceSetFacts(configuration->sequenceSets[0]);
    auto pictureId = pictureSetId(configuration->pictureSets[0]);
    if (!facts || !pictureId || !profileRank(facts->profile) || facts->chromaFormat != 1 ||
        facts->lumaBits != 8 || facts->chromaBits != 8 ||
        *profileRank(facts->profile) > *profileRank(source.configuration.profile) ||
        facts->level > source.configuration.level)
        return false;
    // The ids are read back from the encoded stream rather than assumed from the options. A
    // repeated id would replace the source's set in a decoder and spoil the copied frames after
    // it.
    for (const auto& set : source.configuration.sequenceSets) {
        if (sequenceSetFacts(set)->id == facts->id)
            return false;
    }
    for (const auto& set : source.configuration.pictureSets) {
        if (pictureSetId(set) == pictureId)
            return false;
    }
    if (shared && (shared->sequenceSets != configuration->sequenceSets ||
                   shared->pictureSets != configuration->pictureSets))
        return false;
    shared = std::move(*configuration);
    return true;
}

}  // namespace pimo_capture_native
