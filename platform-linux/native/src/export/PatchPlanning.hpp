// The plan of a partial export: for a high-quality export of a whole plain H.264 movie whose
// overlays show in short stretches, the stretches widened to the source's IDR key frames, so that
// only they are re-encoded and every other packet can be copied. Absent when that is not possible.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"

namespace pimo_capture_native {

// Sorted by start, empty ones dropped, touching or overlapping ones joined.
std::vector<MediaTimeRange> mergedIntervals(std::vector<MediaTimeRange> intervals);

// The times of `video`'s key packets that hold an IDR slice, where a decoder can start afresh (an
// open-GOP recovery point is not one), read packet by packet without decoding; in stream time.
std::expected<std::vector<MediaTime>, RecordingError> idrTimes(const MovieFile& movie,
                                                               const MovieStream& video,
                                                               std::stop_token stop = {});

std::expected<std::optional<std::vector<MediaTimeRange>>, RecordingError> editedVideoPatchRanges(
    const EditedVideoRequest& request, const MovieFile& movie, const OverlayFrames& overlays,
    std::stop_token stop = {});

}  // namespace pimo_capture_native
