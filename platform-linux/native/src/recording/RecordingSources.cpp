/*
 * Opens the movies and event lists of a recording project in one pass and gives up at the first
 * error, so the caller gets complete sources or none. Each segment is filled and checked as a
 * local value and only then moved into the result with its place on the timeline. Its stream
 * pointers come from the movie files it holds beside them, so they must not outlive those files.
 */
#include "platform-linux/native/src/recording/RecordingSources.hpp"

#include "platform-linux/native/src/camera/CameraSourceSize.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

// The track may end this much before the manifest's duration: both were cut to microseconds.
constexpr std::int64_t kLengthToleranceUs = 2;

}  // namespace

std::expected<RecordingSources, RecordingError> RecordingSources::load(
    const RecordingProjectManifest& manifest, const fs::path& root, bool includeAudio, bool camera,
    const RecordedEventReaderFactory& makeEventReader, std::stop_token stop) {
    // Without a camera layer in the manifest's defaults no camera movie is opened, even for
    // segments that have one.
    const bool loadsCamera = camera && manifest.defaults.camera.has_value();
    auto assets = RecordingLayerAssets::load(manifest, root);
    if (!assets)
        return std::unexpected(std::move(assets.error()));

    RecordingSources sources;
    sources.manifest = manifest;
    sources.assets = std::move(*assets);
    sources.camera = loadsCamera;
    std::optional<CameraSourceSize> cameraSize;
    std::int64_t startUs = 0;
    for (const RecordedSegment& meta : manifest.segments) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        Segment segment;
        auto screenMovie = openRecordingMovie(meta.screen, root);
        if (!screenMovie)
            return std::unexpected(std::move(screenMovie.error()));
        segment.asset = std::move(*screenMovie);
        segment.screen = segment.asset->firstStream(MovieStreamKind::video);
        if (segment.screen == nullptr)
            return std::unexpected(RecordingError("A recording screen segment is missing"));
        segment.screenRange = segment.screen->timeRange;
        segment.transform = segment.screen->transform;
        // The tolerance is added to the track's side: for a manifest duration of 1,000,000 µs a
        // track of 999,998 µs passes and one of 999,997 µs is refused. A longer track passes too.
        if (segment.screenRange.duration + recordingTime(kLengthToleranceUs) <
            recordingTime(meta.durationUs))
            return std::unexpected(RecordingError("A screen segment is shorter than its manifest"));

        if (includeAudio) {
            for (const MovieStream* audio : segment.asset->streams(MovieStreamKind::audio))
                segment.audio.emplace_back(audio, audio->timeRange);
        }

        // A segment without a camera movie is no error: its camera fields just stay empty.
        if (loadsCamera && meta.camera) {
            auto cameraMovie = openRecordingMovie(*meta.camera, root);
            if (!cameraMovie)
                return std::unexpected(std::move(cameraMovie.error()));
            segment.cameraAsset = std::move(*cameraMovie);
            segment.camera = segment.cameraAsset->firstStream(MovieStreamKind::video);
            if (segment.camera == nullptr)
                return std::unexpected(RecordingError("A recorded camera segment is missing"));
            segment.cameraRange = segment.camera->timeRange;
            segment.cameraTransform = segment.camera->transform;
            // The first camera movie loaded settles the aspect for the whole project; later ones
            // are not measured.
            if (!cameraSize) {
                auto size = CameraSourceSize::make(
                    segment.camera->naturalSize.applying(segment.camera->transform));
                if (!size)
                    return std::unexpected(std::move(size.error()));
                cameraSize = *size;
            }
        }

        auto events = makeEventReader(root, meta.chunks);
        if (!events)
            return std::unexpected(std::move(events.error()));
        segment.events = std::move(*events);
        segment.meta = meta;
        // Durations of 5,000,000 and 3,000,000 µs put the first three segments at 0, 5,000,000 and
        // 8,000,000. The manifest's durations are summed, not the tracks', so a track that is 2 µs
        // short shifts nothing after it.
        segment.startUs = startUs;
        startUs += meta.durationUs;
        sources.segments.push_back(std::move(segment));
    }
    if (cameraSize)
        sources.cameraSourceAspect = cameraSize->aspect();
    return sources;
}

}  // namespace pimo_capture_native
