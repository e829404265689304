// The composition of a recording project: its kept ranges of the source timeline laid end to end
// as a screen track, a camera track and audio tracks, and the render instructions that cut the
// result into pieces for the compositor and the layer renderer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/export/OverlayFrame.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"
#include "platform-linux/native/src/recording/RecordingSources.hpp"

namespace pimo_capture_native {

inline constexpr std::int32_t kScreenTrackID = 1;
inline constexpr std::int32_t kCameraTrackID = 2;

struct RecordingComposition {
    MovieComposition asset;
    VideoComposition video;
    // In composition-time order; the same as `video.instructions`.
    std::vector<std::shared_ptr<const RecordingRenderInstruction>> instructions;
    // The IDs of the audio tracks of `asset`, by ascending audio-track position.
    std::vector<std::int32_t> audioTracks;
};

using OverlayFrames = std::vector<std::shared_ptr<const OverlayFrame>>;

// Lays `ranges` of the source timeline (in the given order, neither sorted nor merged) end to
// end. Without `layers` the manifest's defaults apply; either way a project recorded without a
// camera or keystrokes draws none. Fails with "The composition is empty" when no range overlaps
// a segment, with the settings' own check, or when a time leaves 64 bits.
std::expected<RecordingComposition, RecordingError> recordingComposition(
    const RecordingSources& sources, const std::vector<MediaTimeRange>& ranges,
    const std::optional<RecordingLayerSettings>& layers, const OverlayFrames& overlays);

// Loads the sources of the project at `root` first (the camera only when it is drawn or
// `retainCameraSources`). Blocks: call it on a worker thread.
std::expected<RecordingComposition, RecordingError> recordingComposition(
    const RecordingProjectManifest& manifest, const std::filesystem::path& root,
    const std::vector<MediaTimeRange>& ranges, const std::optional<RecordingLayerSettings>& layers,
    const OverlayFrames& overlays, bool includeAudio, bool retainCameraSources = false,
    std::stop_token stop = {});

}  // namespace pimo_capture_native
