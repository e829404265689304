// Patch rendering of a plain movie: each planned stretch re-encoded with its overlays into a file
// of a hidden render folder beside the output, then one pass that copies every source packet
// outside the stretches unchanged, puts the patches' packets inside and copies all audio. An MP4
// track has one decoder configuration, so it declines unless the patches can share the source's.
// Everything runs on the calling thread (the export's own); `stop` cancels it.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/export/VideoExport.hpp"

namespace pimo_capture_native {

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
