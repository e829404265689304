// A recording project on disk: the ".movo" package's layout (per segment a screen movie, an
// optional camera movie and input-event chunks; one folder of cursor images) and its manifest,
// "manifest.json", with its JSON form, its atomic save and the checks of every load.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {

// Package-relative paths use "/" and never begin with it. Segment and chunk numbers are written
// as index + 1 with at least four digits ("%04d"): index 0 gives 0001, index 9,999 gives 10000.
namespace RecordingProjectLayout {

inline constexpr std::string_view fileExtension = "movo";
inline constexpr std::string_view cursorDirectory = "inputs/cursors";

// The location's extension, in lower case, is "movo"; nothing on disk is consulted.
bool isPackage(const std::filesystem::path& location);
std::string screen(std::int64_t segment);
std::string camera(std::int64_t segment);
std::string events(std::int64_t segment);
std::string chunk(std::int64_t segment, std::int64_t chunk);
// Creates "sources/NNNN", `events(segment)` and `cursorDirectory` under `root`, in that order;
// folders already there are no error. The first failure ends it; earlier folders stay.
std::expected<void, RecordingError> prepareSegment(std::int64_t segment,
                                                   const std::filesystem::path& root);

}  // namespace RecordingProjectLayout

// The index entry of one chunk file of a segment.
struct RecordedEventChunk {
    // Input time at which the chunk's span begins (inclusive).
    std::int64_t startUs = 0;
    // Input time at which the span ends (exclusive).
    std::int64_t endUs = 0;
    std::string path;
    bool operator==(const RecordedEventChunk&) const = default;
};

struct RecordedSegment {
    std::string screen;
    // Absent when the segment has no camera movie.
    std::optional<std::string> camera;
    // The segment's input time at which the screen movie's timeline begins.
    std::int64_t screenOffsetUs = 0;
    std::optional<std::int64_t> cameraOffsetUs;
    std::int64_t durationUs = 0;
    std::vector<RecordedEventChunk> chunks;
    bool operator==(const RecordedSegment&) const = default;
};

// One cursor image; sizes and the hot spot in points.
struct RecordedCursorAsset {
    std::string path;
    double width = 0;
    double height = 0;
    double hotspotX = 0;
    double hotspotY = 0;
    bool operator==(const RecordedCursorAsset&) const = default;
};

struct RecordingProjectManifest {
    static constexpr std::string_view fileName = "manifest.json";

    std::int64_t version = 1;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool keyboardCaptured = false;
    RecordingLayerSettings defaults;
    std::vector<RecordedSegment> segments;
    std::map<std::string, RecordedCursorAsset> cursors;
    std::vector<std::string> warnings;

    // The sum of the segments' durations.
    std::int64_t durationUs() const;

    // Writes "manifest.json" into the package `root` (which must exist) atomically: keys sorted,
    // two-space indent, " : " between key and value, "/" unescaped. A number that is not finite
    // fails and nothing is written.
    std::expected<void, RecordingError> save(const std::filesystem::path& root) const;

    // `location` is "manifest.json" inside a package; nothing on disk is consulted.
    static bool isProject(const std::filesystem::path& location);
    // Reads and checks the manifest at `location`: size, JSON form, version, dimensions, segment
    // count and durations, then the layer settings.
    static std::expected<RecordingProjectManifest, RecordingError> load(
        const std::filesystem::path& location);

    bool operator==(const RecordingProjectManifest&) const = default;
};

void json_form(pimo_capture_core::json::Record<RecordedEventChunk>& form);
void json_form(pimo_capture_core::json::Record<RecordedSegment>& form);
void json_form(pimo_capture_core::json::Record<RecordedCursorAsset>& form);
void json_form(pimo_capture_core::json::Record<RecordingProjectManifest>& form);

}  // namespace pimo_capture_native
