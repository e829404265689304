// The request of one edited-video export (source, destination, kept ranges, overlays, quality,
// layers) read strictly from the core's JSON, and the facts of a source the editor shows: its
// duration in whole milliseconds and its upright picture size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

struct EditedVideoRequest {
    // Half-open, in milliseconds.
    struct Range {
        std::uint32_t startMs = 0;
        std::uint32_t endMs = 0;

        // From `startMs` to `endMs` at timescale 1000; an end before the start gives a negative
        // duration, left for each user to judge.
        MediaTimeRange time() const;
    };

    struct Overlay {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        // On the exported timeline.
        std::vector<Range> ranges;
    };

    struct Settings {
        enum class Quality { high, compact };
        Quality quality = Quality::high;
        bool includeAudio = true;
    };

    std::string source;
    std::string destination;
    std::int64_t videoHeight = 0;
    std::vector<Range> segments;
    std::vector<Overlay> overlays;
    Settings settings;
    std::optional<RecordingLayerSettings> layers;

    // Strict: every listed key required but `layers`, exact types and ranges; other keys are
    // ignored. The failure is the JSON reader's description.
    static std::expected<EditedVideoRequest, std::string> decode(std::string_view json);
};

struct EditedVideoInfo {
    std::uint32_t durationMs = 0;
    PictureSize size;
};

// A project's by its manifest alone; a movie's by its first video stream (size turned by its
// display matrix) and the container's duration.
std::expected<EditedVideoInfo, RecordingError> editedVideoInfo(const std::filesystem::path& source);

// Opens `path` for reading as a movie; failures carry the system's text.
std::expected<std::unique_ptr<MovieFile>, RecordingError> openMovie(
    const std::filesystem::path& path);

void json_form(pimo_capture_core::json::Enum<EditedVideoRequest::Settings::Quality>& form);
void json_form(pimo_capture_core::json::Record<EditedVideoRequest::Range>& form);
void json_form(pimo_capture_core::json::Record<EditedVideoRequest::Overlay>& form);
void json_form(pimo_capture_core::json::Record<EditedVideoRequest::Settings>& form);
void json_form(pimo_capture_core::json::Record<EditedVideoRequest>& form);

}  // namespace pimo_capture_native
