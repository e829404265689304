/*
 * Sorts a location into one of two kinds of source and opens it: a recording manifest goes to the
 * recording loader, and what is left is read as a movie. Which alternative the variant holds then
 * tells the two apart.
 */
#include "platform-linux/native/src/preview/PreviewMedia.hpp"

#include <utility>

#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/recording/RecordedEventReader.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

std::expected<PreviewMedia, RecordingError> PreviewMedia::load(
    const std::filesystem::path& location, std::stop_token stop) {
    if (RecordingProjectManifest::isProject(location)) {
        auto manifest = RecordingProjectManifest::load(location);
        // The loader's own error is handed on, so the caller sees the first cause.
        if (!manifest)
            return std::unexpected(std::move(manifest.error()));
        auto sources = RecordingSources::load(*manifest, location.parent_path(), true, true,
                                              &RecordedEventReader::create, std::move(stop));
        if (!sources)
            return std::unexpected(std::move(sources.error()));
        return PreviewMedia{std::move(*sources)};
    }
    auto movie = openMovie(location);
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    auto sources = VideoFileSources::load(std::move(*movie), true);
    if (!sources)
        return std::unexpected(std::move(sources.error()));
    return PreviewMedia{std::move(*sources)};
}

const RecordingProjectManifest* PreviewMedia::manifest() const {
    // get_if gives null for a movie instead of throwing. The pointer returned points into
    // `sources`, so it is good only while this object stays alive and in place.
    const auto* recording = std::get_if<RecordingSources>(&sources);
    return recording ? &recording->manifest : nullptr;
}

}  // namespace pimo_capture_native
