// One piece of a recording composition's timeline: which source tracks the compositor reads and
// how they are turned, which layer settings, input events, artwork and overlays the layer renderer
// draws, and how a composition time maps back to the source timeline and to the segment's input
// clock. Immutable; shared by reference between the composition and its rendering threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform-linux/native/src/export/OverlayFrame.hpp"
#include "platform-linux/native/src/media/LayerGeometry.hpp"
#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

class RecordedEventReader;

struct RecordingRenderInstruction {
    // Every frame is drawn: no pass-through track, no post-processing.
    static constexpr bool enablePostProcessing = false;
    static constexpr bool containsTweening = true;
    static constexpr std::int32_t passthroughTrackID = 0;

    MediaTimeRange timeRange;
    // The output picture in pixels: the manifest's width and height.
    LayerSize canvasSize;
    std::int32_t screenID = 0;
    // Present when the camera picture covers the whole piece.
    std::optional<std::int32_t> cameraID;
    // Source time at `timeRange.start`.
    std::int64_t sourceStartUs = 0;
    // The segment's input time at `timeRange.start`.
    std::int64_t inputStartUs = 0;
    // Input time at which the kept part of the segment begins: earlier clicks and keystrokes are
    // not drawn.
    std::int64_t cutStartInputUs = 0;
    AffineTransform screenTransform;
    AffineTransform cameraTransform;
    RecordingLayerSettings layers;
    std::shared_ptr<RecordedEventReader> events;
    std::shared_ptr<RecordingLayerAssets> assets;
    std::vector<std::shared_ptr<const OverlayFrame>> overlays;
    // The editor preview's live settings; drawn instead of `layers` when present.
    std::shared_ptr<RecordingLayerPresentation> layerPreview;
    double cameraSourceAspect = 4.0 / 3.0;

    // `screenID`, then `cameraID` when present.
    std::vector<std::int32_t> requiredSourceTrackIDs() const;

    // A copy sharing every reference, bound to `presentation`.
    std::shared_ptr<const RecordingRenderInstruction> withLayerPreview(
        std::shared_ptr<RecordingLayerPresentation> presentation) const;

    // Input and source microseconds at composition time `time`, extrapolated outside
    // `timeRange`; a value beyond 64 bits is held at the nearest limit, never wrapped.
    std::int64_t inputTime(const MediaTime& time) const;
    std::int64_t sourceTime(const MediaTime& time) const;
};

}  // namespace pimo_capture_native
