/*
 * Wires the service functions to the real loader, timeline factory, player and clock. The loader
 * and the factory return a value or an error; the wrappers move the value into a shared pointer to
 * const, so media and timeline can be handed on without copying them. Data runs in one direction:
 * the loaded media is an input of the timeline, and the timeline goes to the player.
 */
#include "platform-linux/native/src/preview/PreviewServices.hpp"

#include <utility>

#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {

PreviewServices PreviewServices::standard() {
    PreviewServices services;
    services.loadMedia = [](const std::filesystem::path& source, std::stop_token stop)
        -> std::expected<std::shared_ptr<const PreviewMedia>, RecordingError> {
        auto media = PreviewMedia::load(source, std::move(stop));
        // The error passes through unchanged, so the caller gets the loader's own failure.
        if (!media)
            return std::unexpected(std::move(media.error()));
        return std::make_shared<const PreviewMedia>(std::move(*media));
    };
    services.makeTimeline = [](const PreviewMedia& media, const std::vector<MediaTimeRange>& ranges,
                               std::shared_ptr<RecordingLayerPresentation> layers)
        -> std::expected<std::shared_ptr<const PreviewTimeline>, RecordingError> {
        auto timeline = PreviewTimeline::make(media, ranges, std::move(layers));
        if (!timeline)
            return std::unexpected(std::move(timeline.error()));
        return std::make_shared<const PreviewTimeline>(std::move(*timeline));
    };
    services.makePlayer = [](std::shared_ptr<const PreviewTimeline> timeline, double renderScale,
                             int pixelWidth, int pixelHeight) -> std::shared_ptr<PreviewPlayback> {
        PreviewPlayer::Options options;
        options.renderScale = renderScale;
        options.pixelWidth = pixelWidth;
        options.pixelHeight = pixelHeight;
        return std::make_shared<PreviewPlayer>(std::move(timeline), options);
    };
    services.hostUs = &hostTimeUs;
    return services;
}

}  // namespace pimo_capture_native
