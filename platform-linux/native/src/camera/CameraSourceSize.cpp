/*
 * Finds the pixel size at which a project's recorded camera is shown and checks its range.
 * recordingCameraSourceSize walks the segments to the first one with a camera movie,
 * recordingMovieVideoSize reads that movie's transformed size, and make turns it into whole
 * pixels. Failures travel up as RecordingError, while a project without a camera gives an empty
 * optional, not an error.
 */
#include "platform-linux/native/src/camera/CameraSourceSize.hpp"

#include <cmath>

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

namespace {

constexpr double kMaxSide = 16'384;

}  // namespace

std::expected<CameraSourceSize, RecordingError> CameraSourceSize::make(PictureSize size) {
    // The sign goes before the fraction does: -1080.5 becomes 1080, where rounding down first
    // would give 1081. A side of 0.9 becomes 0 and is refused below.
    const double width = std::floor(std::fabs(size.width));
    const double height = std::floor(std::fabs(size.height));
    // NaN fails every comparison, so it is refused with the rest.
    if (!(width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide))
        return std::unexpected(RecordingError("Invalid camera source dimensions"));
    return CameraSourceSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

void json_form(cj::Record<CameraSourceSize>& form) {
    form.type("CameraSourceSize", "pimo_capture_native").keep_field_names();
    form.field("height", &CameraSourceSize::height);
    form.field("width", &CameraSourceSize::width);
}

std::expected<PictureSize, RecordingError> recordingMovieVideoSize(
    std::string_view path, const std::filesystem::path& root) {
    auto movie = openRecordingMovie(path, root);
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    const MovieStream* video = (*movie)->firstStream(MovieStreamKind::video);
    if (video == nullptr)
        return std::unexpected(RecordingError("The file has no video"));
    const PictureSize shown = video->naturalSize.applying(video->transform);
    // A transform that turns or mirrors can leave a side negative: -1080 by 1920 becomes 1080 by
    // 1920.
    return PictureSize{std::fabs(shown.width), std::fabs(shown.height)};
}

std::expected<std::optional<CameraSourceSize>, RecordingError> recordingCameraSourceSize(
    const RecordingProjectManifest& manifest, const std::filesystem::path& root,
    std::stop_token stop) {
    if (!manifest.defaults.camera)
        return std::nullopt;
    for (const RecordedSegment& segment : manifest.segments) {
        if (!segment.camera)
            continue;
        // The first camera movie decides: when it cannot be read, its error is returned and later
        // segments are not tried.
        auto size = recordingMovieVideoSize(*segment.camera, root);
        if (!size)
            return std::unexpected(std::move(size.error()));
        // A caller that gave up no longer wants the answer.
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        return CameraSourceSize::make(*size);
    }
    return std::nullopt;
}

}  // namespace pimo_capture_native
