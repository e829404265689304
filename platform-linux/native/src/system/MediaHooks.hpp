// Where other native areas plug into the file services: the flat movie a copied recording project
// stands for, the release of a file before it moves to the Trash, and the poster frame of a
// recording project. Each stays empty until its area registers it; the services then answer as
// documented below.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace pimo_capture_native {

// When the poster of a movie or project is taken: half its length, at most half a second.
std::int64_t posterTimeUs(std::int64_t durationUs);

// A decoded picture: tightly packed RGBA, straight alpha, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

namespace hooks {

// The path of the flat movie of the recording project `manifest`, waiting until it is made (the
// wait ends early when `stop` is requested), or the failure's text.
using FlatMovie = std::function<std::expected<std::filesystem::path, std::string>(
    const std::filesystem::path& manifest, std::stop_token stop)>;

// Lets go of `media` (closes a preview showing it, cancels a render of it) and returns once that
// is done.
using MediaRelease =
    std::function<void(const std::filesystem::path& media, const std::stop_token& stop)>;

// One frame of the composition of the recording project `manifest`, drawn with the manifest's
// default layers at `posterTimeUs` of its length, longer side at most `maxPixels`; or the text.
using ProjectPoster = std::function<std::expected<Picture, std::string>(
    const std::filesystem::path& manifest, std::int64_t maxPixels, std::stop_token stop)>;

// Each setter replaces its hook; an empty function clears it. Any thread.
void setFlatMovie(FlatMovie hook);
void setProjectPoster(ProjectPoster hook);
// Release hooks run one after the other, in the order added; the id removes one again.
std::uint64_t addMediaRelease(MediaRelease hook);
void removeMediaRelease(std::uint64_t id);

// The registered flat-movie hook; without one a project cannot be copied yet and fails with
// `kProjectCopyUnavailable`.
std::expected<std::filesystem::path, std::string> flatMovie(const std::filesystem::path& manifest,
                                                            std::stop_token stop);
// The registered poster hook; without one it fails with `kProjectPosterUnavailable`.
std::expected<Picture, std::string> projectPoster(const std::filesystem::path& manifest,
                                                  std::int64_t maxPixels, std::stop_token stop);
// Runs every release hook (none registered: returns at once).
void releaseMedia(const std::filesystem::path& media, const std::stop_token& stop);

inline constexpr const char* kProjectCopyUnavailable =
    "Copying a recording project is not available yet";
inline constexpr const char* kProjectPosterUnavailable =
    "Previews of recording projects are not available yet";

}  // namespace hooks
}  // namespace pimo_capture_native
