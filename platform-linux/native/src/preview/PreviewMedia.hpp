// The source the video editor's preview plays, opened once per source: a recording project by its
// manifest (screen, camera, audio and layer artwork of every segment), or a plain movie.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <variant>

#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingSources.hpp"

namespace pimo_capture_native {

struct PreviewMedia {
    std::variant<RecordingSources, VideoFileSources> sources;

    // A project's manifest file opens the project, with audio and camera, and fails as the project
    // fails (never falling back to a movie); any other file opens as a movie with its audio.
    // Blocks: call it on a worker thread. `stop` is checked between a project's segments.
    static std::expected<PreviewMedia, RecordingError> load(const std::filesystem::path& location,
                                                            std::stop_token stop = {});

    // The manifest of a recording project; null for a movie.
    const RecordingProjectManifest* manifest() const;
};

}  // namespace pimo_capture_native
