// The export of an edited video to an MP4 file: a recording project through its composition and
// compositor, a plain movie by its kept ranges joined and re-encoded with the overlays blended in.
// Everything runs on the calling thread (the export's own); `stop` cancels it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/RecordingComposition.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"

namespace pimo_capture_native {

// The fraction done (0 to 1), from the exporting thread, about every 0.1 s.
using ExportProgress = std::function<void(double fraction)>;

using ExportQuality = EditedVideoRequest::Settings::Quality;

// An opened plain movie: its first video stream with its range and turn, and its audio streams
// when asked for.
struct VideoFileSources {
    std::shared_ptr<const MovieFile> movie;
    const MovieStream* video = nullptr;
    MediaTimeRange videoRange;
    AffineTransform transform;
    std::vector<std::pair<const MovieStream*, MediaTimeRange>> audio;

    static std::expected<VideoFileSources, RecordingError> load(
        std::shared_ptr<const MovieFile> movie, bool includeAudio);
};

// The kept ranges laid back to back from zero, in the given order, each taking its own length
// (material a track lacks leaves a gap there). A range of no positive length adds nothing.
std::expected<MovieComposition, RecordingError> joinedRanges(
    const VideoFileSources& sources, const std::vector<MediaTimeRange>& ranges,
    std::stop_token stop = {});

// A project's `compact` size: within 1280 × 720, never enlarged, even on both sides.
std::expected<std::pair<int, int>, RecordingError> compactProjectSize(double width, double height);

// The encoder settings of a `high` export: libx264 at CRF 18, preset medium, a closed GOP with a
// key frame at least every 2 s, 4:2:0 tagged BT.709.
VideoEncoderSettings highExportVideoSettings(int width, int height, int frameRate);

// How a patch is encoded so that its packets can join the source's own track: pictures at the
// source's frame times, no sound, and encoder settings made to match the source's stream.
struct PatchEncoding {
    std::vector<MediaTime> frameTimes;
    VideoEncoderSettings video;
};

// Re-encodes `composition` (its first video track and every audio track, mixed) to `to`, with
// `overlays` blended in; `range` limits it to part of the composition, `patch` encodes a patch.
std::expected<void, RecordingError> renderEditedComposition(
    const MovieComposition& composition, const OverlayFrames& overlays, ExportQuality quality,
    const std::filesystem::path& to, std::optional<MediaTimeRange> range,
    const ExportProgress& progress, std::stop_token stop, const PatchEncoding* patch = nullptr);

// Writes the edited video `request` describes to `to`, where nothing may exist yet. On failure
// nothing is left at `to`; a stop fails with `RecordingError::cancelled()`.
std::expected<void, RecordingError> exportEditedVideo(const EditedVideoRequest& request,
                                                      const OverlayFrames& overlays,
                                                      const std::filesystem::path& to,
                                                      const ExportProgress& progress,
                                                      std::stop_token stop);

}  // namespace pimo_capture_native
