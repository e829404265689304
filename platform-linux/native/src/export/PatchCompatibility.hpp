// Whether the patches of a partial export can share the source's video track: what they must
// match of the source's H.264 stream, the encoder settings that make them match, and the check of
// a rendered patch. Functions of their arguments only; any thread.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

#include <memory>
#include <optional>
#include <string>

#include "platform-linux/native/src/export/AvcParameterSets.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"

namespace pimo_capture_native {

// What the patches must match of the source's stream, and the set id they may take.
struct SourceFacts {
    AvcConfiguration configuration;
    int freeId = 0;
    int width = 0;
    int height = 0;
    AVRational timeBase{};
    int frameRate = 30;
    const AVCodecParameters* parameters = nullptr;
};

// The source as a patch must match it: 8-bit 4:2:0 H.264 of baseline, main or high profile, in
// the BT.709 limited range the re-render draws (or untagged), with a set id left free.
std::optional<SourceFacts> sourceFacts(const MovieFile& movie, const MovieStream& video);

// The encoder settings of a patch: the `high` export's quality, with the source's size, time base,
// colour tags, profile and level, no B-frames, and its sets numbered where the source has none.
struct PatchSettings {
    std::string x264Params;
    VideoEncoderSettings video;
};

std::unique_ptr<PatchSettings> patchSettings(const SourceFacts& source);

// Whether a rendered patch can share the source's track: same size, the colour tags the source
// carries, one set of each kind with ids the source leaves free, profile and level no higher,
// 8-bit 4:2:0, and no reordered frames. `shared` is the patches' one configuration so far.
bool patchMatchesSource(const MovieStream& rendered, const SourceFacts& source,
                        std::optional<AvcConfiguration>& shared);

}  // namespace pimo_capture_native
