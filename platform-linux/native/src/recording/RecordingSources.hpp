// A recording project opened for playing, exporting or a still: per segment the screen movie with
// its video track, range and transform, its audio tracks, the camera movie when wanted, and a
// reader of its input events; for the whole project the layer artwork and the camera's aspect.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

// The reader of one segment's recorded input events; its own module defines it.
class RecordedEventReader;

// Makes the event reader of a segment over its chunk list, rooted at the package root.
using RecordedEventReaderFactory =
    std::function<std::expected<std::shared_ptr<RecordedEventReader>, RecordingError>(
        const std::filesystem::path& root, const std::vector<RecordedEventChunk>& chunks)>;

struct RecordingSources {
    struct Segment {
        std::shared_ptr<const MovieFile> asset;
        // Null when no camera data was loaded for this segment.
        std::shared_ptr<const MovieFile> cameraAsset;
        RecordedSegment meta;
        // Where the segment begins on the source timeline: the sum of the earlier durations.
        std::int64_t startUs = 0;
        // The first video stream of `asset`.
        const MovieStream* screen = nullptr;
        MediaTimeRange screenRange;
        AffineTransform transform;
        // The first video stream of `cameraAsset`; null and absent together with it.
        const MovieStream* camera = nullptr;
        std::optional<MediaTimeRange> cameraRange;
        AffineTransform cameraTransform;
        // The screen movie's audio streams in file order, each with its range.
        std::vector<std::pair<const MovieStream*, MediaTimeRange>> audio;
        std::shared_ptr<RecordedEventReader> events;
    };

    RecordingProjectManifest manifest;
    std::vector<Segment> segments;
    std::shared_ptr<RecordingLayerAssets> assets;
    // Camera data was asked for and the default layers have a camera layer.
    bool camera = false;
    // Width over height of the first loaded camera movie as shown; 4/3 without one.
    double cameraSourceAspect = 4.0 / 3.0;

    // Opens the project at `root`: the layer assets first, then segment by segment the screen
    // movie (its first video stream, which must last `durationUs` less at most 2 µs), its audio
    // when `includeAudio`, its camera movie when `camera` and the default layers have a camera
    // layer, and its event reader. Blocks: call it on a worker thread. `stop` is checked before
    // each segment.
    static std::expected<RecordingSources, RecordingError> load(
        const RecordingProjectManifest& manifest, const std::filesystem::path& root,
        bool includeAudio, bool camera, const RecordedEventReaderFactory& makeEventReader,
        std::stop_token stop = {});
};

}  // namespace pimo_capture_native
