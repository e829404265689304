// What the Recent list does to one capture (copy, open, reveal, save, remove, trash, edit), its
// thumbnails, the listing of a finished recording and the `recent-changed` announcement. Every
// operation touches the disk or waits for native work: run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/src/recent/store.hpp"
#include "core/src/error.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/ports/video_edit.hpp"
#include "core/src/recent.hpp"
#include "core/src/video_edit.hpp"
#include "core/src/video_edit/info.hpp"

namespace pimo_capture_project_storage {
class DocumentStore;
}

namespace pimo_capture_lib::recent {

namespace core = pimo_capture_core;
using Path = std::filesystem::path;

// The longer side of a thumbnail.
inline constexpr std::uint32_t kThumbnailSide = 256;

// What the actions reach beyond the store. Set once at set-up; the editors' and outputs' steps
// that have not landed answer a clear error (see `Services::unlanded`).
struct Services {
    std::shared_ptr<recent::RecentStore> store;
    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents;
    std::shared_ptr<core::ports::Clipboard> clipboard;
    std::shared_ptr<const core::time::Clock> clock;

    // The opener: the default application, and the file selected in the file manager.
    std::function<std::expected<void, std::string>(const Path&)> open_path;
    std::function<std::expected<void, std::string>(const Path&)> reveal;
    // Writes a PNG thumbnail of `source` (a movie's poster frame when `is_video`) to
    // `destination`, its longer side at most `max_side_px`.
    std::function<core::Result<void>(const Path& source, bool is_video, const Path& destination,
                                     std::uint32_t max_side_px)>
        write_thumbnail;
    // Emits `recent-changed` to every page.
    std::function<std::expected<void, std::string>()> emit_changed;
    // The facts of a finished recording (the video editor port's `video_info`).
    std::function<core::Result<core::video_edit::VideoInfo>(const Path&)> video_info;

    // The editors' and outputs' steps.
    // Saves a screenshot's PNG as a new file in the save folder's `Images`; answers its path.
    std::function<core::Result<Path>(const core::recent::RecentCapture&,
                                     std::span<const std::uint8_t> png)>
        save_png;
    // Makes an image project of the capture, opens it in the image editor and records it.
    std::function<core::Result<void>(const core::recent::RecentCapture&)> new_project;
    std::function<core::Result<void>(const Path& project)> open_image_editor;
    std::function<core::Result<void>(const Path& project)> open_video_editor;
    // The PNG of the image inside an image project.
    std::function<core::Result<std::vector<std::uint8_t>>(const Path& project)> load_recent_image;
    // Moves an image project to the Trash, drops it from the list and announces.
    std::function<core::Result<void>(const Path& project)> trash_image_project;
    // Moves a recording to the Trash (the list is updated by `perform`).
    std::function<core::Result<void>(const Path& recording)> trash_video;

    // Fills every empty step with one that answers `NotSupported`, so nothing reports a success
    // it never had.
    void fill_unlanded();
};

// A recording's move to the Trash through the editing service and the Trash port (which closes
// an editor session showing it), until the video editor's own file action stands in.
std::function<core::Result<void>(const Path&)> trash_through(
    std::shared_ptr<core::video_edit::VideoEditService> video_edits,
    std::shared_ptr<core::ports::Trash> trash);

// Does `action` to the capture `id`: "unknown capture", "{} does not apply here", or the
// failure of the step, which leaves the list unchanged.
core::Result<void> perform(const Services& services, std::uint32_t id,
                           core::recent::RecentAction action);

// The PNG of the capture's thumbnail, made again when older than its source; none when the
// capture is unknown or no thumbnail can be made.
std::optional<std::vector<std::uint8_t>> thumbnail(const Services& services, std::uint32_t id);

// Emits `recent-changed`; a failure is logged.
void announce(const Services& services);

// Lists a finished recording as its project has it: its name as the title, its movie's length,
// and `started` (when it began; the length before now when unknown) as the time it was taken.
// Failures are logged.
void recent_capture(const Services& services, const Path& path,
                    std::optional<core::time::SysTime> started);

// The platform error carrying an I/O error's text.
core::Error io_error(const recent::IoError& error);

}  // namespace pimo_capture_lib::recent
