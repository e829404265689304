// The video editor port of `LinuxPlatform`: a video's facts, a recording project's layers and the
// blocking export, each reading a `.movo` document through its working copy.
#include "platform-linux/src/video_editor.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "core/src/json.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux {

namespace json = pimo_capture_core::json;
namespace core_edit = pimo_capture_core::video_edit;
using pimo_capture_core::Error;
using pimo_capture_core::Result;

namespace {

// Place, size and visible times of one overlay in the request JSON. The pixels are not part of it:
// they travel beside the JSON and are matched to this record by position in the list.
struct OverlayRecord {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<core_edit::timing::TimeRange> ranges;
};

struct SettingsRecord {
    std::string quality;
    bool include_audio = true;
};

struct RequestRecord {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::uint32_t video_height = 0;
    std::vector<core_edit::timing::TimeRange> segments;
    std::vector<OverlayRecord> overlays;
    SettingsRecord settings;
    std::optional<core_edit::layers::RecordingLayers> layers;
};

constexpr std::string_view kModule = "pimo_capture_platform_linux::video_edit";

// The order of the field calls is the order of the keys in the JSON, so moving a line here or in
// the two forms below changes what the native reader receives.
void json_form(json::Record<OverlayRecord>& form) {
    form.type("ExportOverlay", kModule);
    form.field("x", &OverlayRecord::x);
    form.field("y", &OverlayRecord::y);
    form.field("width", &OverlayRecord::width);
    form.field("height", &OverlayRecord::height);
    form.field("ranges", &OverlayRecord::ranges);
}

void json_form(json::Record<SettingsRecord>& form) {
    form.type("ExportSettings", kModule);
    form.field("quality", &SettingsRecord::quality);
    form.field("include_audio", &SettingsRecord::include_audio);
}

void json_form(json::Record<RequestRecord>& form) {
    form.type("EditedVideoRequest", kModule);
    form.field("source", &RequestRecord::source);
    form.field("destination", &RequestRecord::destination);
    form.field("video_height", &RequestRecord::video_height);
    form.field("segments", &RequestRecord::segments);
    form.field("overlays", &RequestRecord::overlays);
    form.field("settings", &RequestRecord::settings);
    form.field("layers", &RequestRecord::layers);
}

// Narrows a native size to 32 bits, giving 0 for a value that does not fit instead of letting it
// wrap: 1920 stays 1920, -1 becomes 0, and 4294967297 becomes 0 where a bare cast would give 1.
std::uint32_t side(std::int64_t value) {
    return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max()
               ? static_cast<std::uint32_t>(value)
               : 0;
}

}  // namespace

Result<std::string> video_edit::export_request(const core_edit::VideoExportJob& job,
                                               const std::filesystem::path& media) {
    // The source sent is the resolved media, not job.source, which may be a project document.
    // Overlays and settings start empty here and are filled in below.
    RequestRecord record{media, job.destination, job.video.height, job.plan.segments, {},
                         {},    job.layers};
    // Keeps the plan's order, which export_video follows again when it collects the pixel
    // pointers. Width and height come from the image itself; the native call gets bare pointers,
    // so these numbers are what tell it how large each picture is.
    for (const auto& overlay : job.plan.overlays)
        record.overlays.push_back(
            {overlay.x, overlay.y, overlay.image.width(), overlay.image.height(), overlay.ranges});
    record.settings = {
        job.settings.quality == core_edit::plan::VideoExportQuality::High ? "high" : "compact",
        job.settings.include_audio};
    auto text = json::write(record);
    if (!text)
        return std::unexpected(Error::invalid_request(std::string(text.error().text())));
    return std::move(*text);
}

// Casts the context back to the progress object that export_video passed and returns its answer.
// An exception must not cross into native code, so guard turns it into false, the same answer as a
// callback that wants to stop.
bool video_edit::export_progress(void* context, float fraction) {
    return ffi::guard("export progress", false, [&] {
        return (*static_cast<const pimo_capture_core::ports::ExportProgress*>(context))(fraction);
    });
}

// Reads the facts from the resolved media, so a project document and a plain movie take the same
// path. The three out values are used only when the native call succeeds.
Result<core_edit::VideoInfo> LinuxPlatform::video_info(const std::filesystem::path& path) {
    auto media = projects::media_source(*documents_, path);
    if (!media)
        return std::unexpected(std::move(media.error()));
    auto c_path = ffi::path_cstring(*media);
    if (!c_path)
        return std::unexpected(std::move(c_path.error()));
    std::uint32_t duration_ms = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    ffi::ErrorBuffer error;
    if (!vq_video_info(c_path->c_str(), &duration_ms, &width, &height, error.data(),
                       error.capacity()))
        return std::unexpected(error.error());
    return core_edit::VideoInfo{duration_ms, side(width), side(height)};
}

// Has three outcomes: an error, a success holding layer info, and a success holding an empty
// optional. Callers must check both levels before using the info.
Result<std::optional<core_edit::layers::RecordingLayerInfo>> LinuxPlatform::recording_layers(
    const std::filesystem::path& project) {
    auto media = projects::media_source(*documents_, project);
    if (!media)
        return std::unexpected(std::move(media.error()));
    auto c_path = ffi::path_cstring(*media);
    if (!c_path)
        return std::unexpected(std::move(c_path.error()));
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    bool ok =
        vq_recording_project_layers(c_path->c_str(), reply.slot(), error.data(), error.capacity());
    auto bytes = ffi::reply_bytes(ok, reply, error, "missing recording layer metadata",
                                  "invalid recording layer metadata");
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    // The JSON comes from the native side, so text that does not parse is a platform error,
    // whereas a request that cannot be written in export_request is an invalid request.
    auto info = json::read<std::optional<core_edit::layers::RecordingLayerInfo>>(*bytes);
    if (!info)
        return std::unexpected(platform(info.error().text()));
    return std::move(*info);
}

// Resolves the media, builds the JSON, collects the overlay pixels and then blocks in the native
// call until the export ends. Failures in the first two steps return before the native side is
// asked.
Result<void> LinuxPlatform::export_video(const core_edit::VideoExportJob& job,
                                         const pimo_capture_core::ports::ExportProgress& progress) {
    auto media = projects::media_source(*documents_, job.source);
    if (!media)
        return std::unexpected(std::move(media.error()));
    auto request = video_edit::export_request(job, *media);
    if (!request)
        return std::unexpected(std::move(request.error()));
    // Borrowed pointers into the job's images, one for each overlay. The job must stay alive and
    // unchanged until the native call returns.
    std::vector<const std::uint8_t*> pixels;
    for (const auto& overlay : job.plan.overlays)
        pixels.push_back(overlay.image.pixels().data());
    ffi::ErrorBuffer error;
    // With no overlays the call gets a null array and a count of 0, because data() of an empty
    // vector need not be null. The const_cast only fits the untyped context parameter;
    // export_progress casts it back to const before calling it.
    const std::int32_t code =
        vq_video_export(request->c_str(), pixels.empty() ? nullptr : pixels.data(),
                        static_cast<intptr_t>(pixels.size()), &video_edit::export_progress,
                        const_cast<pimo_capture_core::ports::ExportProgress*>(&progress),
                        error.data(), error.capacity());
    if (code == VQ_EXPORT_DONE)
        return {};
    // Cancelling has its own code so that the caller can tell a stopped export from a failed one;
    // the error text is read only for the remaining codes.
    if (code == VQ_EXPORT_CANCELLED)
        return std::unexpected(Error::cancelled());
    return std::unexpected(error.error());
}

}  // namespace pimo_capture_platform_linux
