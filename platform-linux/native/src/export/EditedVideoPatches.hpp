// Patch rendering of a plain movie: each planned stretch re-encoded with its overlays into a file
// of a hidden render folder beside the output, then one pass that copies every source packet
// outside the stretches unchanged, puts the patches' packets inside and copies all audio. An MP4
// track has one decoder configuration, so it declines unless the patches can share the source's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/export/VideoExport.hpp"

namespace pimo_capture_native {

// The H.264 decoder configuration of an MP4 track (`avcC`).
struct AvcConfiguration {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    // Bytes before each NAL unit of a sample: 1, 2 or 4.
    int lengthSize = 4;
    std::vector<std::vector<std::uint8_t>> sequenceSets;
    std::vector<std::vector<std::uint8_t>> pictureSets;
    // What follows the picture sets (the chroma and bit-depth fields of the high profiles).
    std::vector<std::uint8_t> extension;

    static std::optional<AvcConfiguration> parse(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> bytes() const;
};

// What a sequence parameter set says of the stream it describes.
struct SequenceSetFacts {
    int id = 0;
    int profile = 0;
    int level = 0;
    int chromaFormat = 1;
    int lumaBits = 8;
    int chromaBits = 8;
};

// The facts of an SPS NAL unit (its header byte first); absent for anything else.
std::optional<SequenceSetFacts> sequenceSetFacts(std::span<const std::uint8_t> nal);
// The id of a PPS NAL unit; absent for anything else.
std::optional<int> pictureSetId(std::span<const std::uint8_t> nal);

// Writes `composition` (one kept range of a plain movie from its start) to `to` with `ranges`
// re-encoded and everything else copied. Answers false when it declines, having written nothing
// and removed its render folder; fails with the first error, leaving nothing behind either.
// `progress` runs from 0 to 0.9 over the renders, by length, and from 0.9 to 1 over the copy.
std::expected<bool, RecordingError> exportVideoPatches(const MovieComposition& composition,
                                                       const OverlayFrames& overlays,
                                                       const std::vector<MediaTimeRange>& ranges,
                                                       const std::filesystem::path& to,
                                                       const ExportProgress& progress,
                                                       std::stop_token stop);

}  // namespace pimo_capture_native
