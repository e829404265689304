// What the editor's preview opens, builds and plays with: the media load, the timeline, the player
// and the host clock, as functions a test replaces with doubles. Each says on which thread it runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"

namespace pimo_capture_native {

struct PreviewMedia;
class PreviewTimeline;

struct PreviewServices {
    // Opens a source; runs on a worker thread of its own.
    std::function<std::expected<std::shared_ptr<const PreviewMedia>, RecordingError>(
        const std::filesystem::path& source, std::stop_token stop)>
        loadMedia;
    // Main thread.
    std::function<std::expected<std::shared_ptr<const PreviewTimeline>, RecordingError>(
        const PreviewMedia& media, const std::vector<MediaTimeRange>& ranges,
        std::shared_ptr<RecordingLayerPresentation> layers)>
        makeTimeline;
    // Main thread. A movie's pictures at `pixelWidth` × `pixelHeight` (0: its own size), a
    // project's at its render size × `renderScale`.
    std::function<std::shared_ptr<PreviewPlayback>(std::shared_ptr<const PreviewTimeline> timeline,
                                                   double renderScale, int pixelWidth,
                                                   int pixelHeight)>
        makePlayer;
    // The host clock, µs of CLOCK_MONOTONIC.
    std::function<std::int64_t()> hostUs;

    // The real ones: `PreviewMedia::load`, `PreviewTimeline::make`, `PreviewPlayer`.
    static PreviewServices standard();
};

}  // namespace pimo_capture_native
