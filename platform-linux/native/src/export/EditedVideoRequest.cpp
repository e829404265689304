/*
 * Turns the JSON of an export request into typed fields and answers the facts of a source: its
 * duration and upright picture size. Decoding is driven by the json_form functions at the end,
 * which tie each JSON key to a member. A project's facts come from its manifest without opening a
 * movie, while any other source is opened through openMovie and probed. No state is kept between
 * calls, and failures come back as values.
 */
#include "platform-linux/native/src/export/EditedVideoRequest.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>

#include <cerrno>
#include <cmath>

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

namespace {

constexpr std::string_view kModule = "pimo_capture_native";
// The largest value 32 unsigned bits hold. A longer duration is cut to it, because converting a
// double beyond the target's range to an integer is undefined.
constexpr double kMaxDurationMs = 4'294'967'295.0;

}  // namespace

// Both ends are widened to 64 bits before they are subtracted, so a range from 5000 to 2000 gives
// -3000 instead of wrapping round to a huge unsigned number.
MediaTimeRange EditedVideoRequest::Range::time() const {
    MediaTime start(static_cast<std::int64_t>(startMs), 1000);
    MediaTime end(static_cast<std::int64_t>(endMs), 1000);
    return {start, end - start};
}

std::expected<EditedVideoRequest, std::string> EditedVideoRequest::decode(std::string_view json) {
    auto request = cj::read<EditedVideoRequest>(json);
    if (!request)
        return std::unexpected(request.error().text());
    return std::move(*request);
}

std::expected<std::unique_ptr<MovieFile>, RecordingError> openMovie(
    const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs that the process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(systemError(path, errno));
    return MovieFile::open(FileDescriptor(fd));
}

std::expected<EditedVideoInfo, RecordingError> editedVideoInfo(
    const std::filesystem::path& source) {
    if (RecordingProjectManifest::isProject(source)) {
        auto manifest = RecordingProjectManifest::load(source);
        if (!manifest)
            return std::unexpected(std::move(manifest.error()));
        // The load refuses a project whose milliseconds leave 32 bits.
        return EditedVideoInfo{
            static_cast<std::uint32_t>(manifest->durationUs() / 1000),
            {static_cast<double>(manifest->width), static_cast<double>(manifest->height)}};
    }

    auto movie = openMovie(source);
    if (!movie)
        return std::unexpected(std::move(movie.error()));
    const MovieStream* video = (*movie)->firstStream(MovieStreamKind::video);
    if (video == nullptr)
        return std::unexpected(RecordingError("The file has no video"));
    const AVFormatContext& format = *(*movie)->formatContext();
    // FFmpeg counts the duration in units of 1/AV_TIME_BASE second, so 12,345,678 means 12.345678
    // s. An unknown duration becomes NaN, which lets the one test below refuse it together with
    // zero and negative ones.
    double seconds = format.duration == AV_NOPTS_VALUE
                         ? std::nan("")
                         : static_cast<double>(format.duration) / AV_TIME_BASE;
    // Written as a negated comparison because every comparison with NaN is false; `seconds <= 0`
    // would let NaN through.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return std::unexpected(RecordingError("The video is empty"));
    // A quarter turn swaps the sides and can make one negative: 1920x1080 may come out as
    // -1080x1920. The absolute values taken below restore a usable size.
    PictureSize turned = video->naturalSize.applying(video->transform);
    // The fraction of a millisecond is dropped, so the duration never exceeds the container's:
    // 12.345678 s gives 12345.
    return EditedVideoInfo{
        static_cast<std::uint32_t>(std::floor(std::min(seconds * 1000, kMaxDurationMs))),
        {std::fabs(turned.width), std::fabs(turned.height)}};
}

void json_form(cj::Enum<EditedVideoRequest::Settings::Quality>& form) {
    using Quality = EditedVideoRequest::Settings::Quality;
    form.type("Quality", kModule);
    form.variant(Quality::high, "high").json_name("high");
    form.variant(Quality::compact, "compact").json_name("compact");
}

void json_form(cj::Record<EditedVideoRequest::Range>& form) {
    using Range = EditedVideoRequest::Range;
    form.type("Range", kModule).keep_field_names();
    form.field("startMs", &Range::startMs);
    form.field("endMs", &Range::endMs);
}

void json_form(cj::Record<EditedVideoRequest::Overlay>& form) {
    using Overlay = EditedVideoRequest::Overlay;
    form.type("Overlay", kModule).keep_field_names();
    form.field("x", &Overlay::x);
    form.field("y", &Overlay::y);
    form.field("width", &Overlay::width);
    form.field("height", &Overlay::height);
    form.field("ranges", &Overlay::ranges);
}

void json_form(cj::Record<EditedVideoRequest::Settings>& form) {
    using Settings = EditedVideoRequest::Settings;
    form.type("Settings", kModule).keep_field_names();
    form.field("quality", &Settings::quality);
    form.field("includeAudio", &Settings::includeAudio);
}

void json_form(cj::Record<EditedVideoRequest>& form) {
    using R = EditedVideoRequest;
    form.type("EditedVideoRequest", kModule).keep_field_names();
    form.field("source", &R::source);
    form.field("destination", &R::destination);
    form.field("videoHeight", &R::videoHeight);
    form.field("segments", &R::segments);
    form.field("overlays", &R::overlays);
    form.field("settings", &R::settings);
    form.field("layers", &R::layers);
}

}  // namespace pimo_capture_native
