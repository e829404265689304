// An edited-video export from the request to its end toast: the `video-export` route's upload read
// and checked, the destination checked, the core's job begun and announced, then run on the
// blocking pool with the export options remembered and quitting held off until the run has ended.
// The file itself is the exporter's to write (an exclusive work file renamed without replacing).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/src/ipc/error.hpp"
#include "app/src/shell/shutdown.hpp"
#include "core/src/error.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_capture_lib::settings::store {
class SettingsStore;
}
namespace pimo_capture_lib::video_editor::destination {
class ChosenFolders;
}

namespace pimo_capture_lib::video_editor {

namespace core = pimo_capture_core;

// What an export reaches beyond this module. Set-up fills it from the application's state, which
// outlives every export (quitting waits for the output guard).
struct ExportServices {
    core::video_edit::VideoEditService* video = nullptr;
    settings::store::SettingsStore* settings = nullptr;
    destination::ChosenFolders* chosen = nullptr;
    // The quit gate's `begin_output`: a guard, or `Cancelled` once quitting has begun.
    std::function<std::expected<shell::shutdown::OutputGuard, core::Error>()> begin_output;
    // Sends a snapshot with `video-export-changed`; any thread.
    std::function<void(const core::video_edit::VideoExportSnapshot&)> announce;
    // Starts work on the blocking pool without waiting for it.
    std::function<void(std::function<void()>)> run_blocking;
    // `shell::platform::show_toast`; any thread.
    std::function<void(std::string title, std::optional<std::string> detail, bool success)>
        show_toast;
};

// What `start_export` hands to the blocking pool.
struct ExportRun {
    core::video_edit::VideoExportJob job;
    std::filesystem::path destination;
    core::video_edit::plan::VideoExportSettings settings;
    shell::shutdown::OutputGuard guard;
};

// The route's work, given its session id and body: the gate, the upload, the session, the
// destination, then the core's job, in that order, so a malformed body is reported even for a
// session that ended. On success the job is announced and running on the blocking pool; every
// failure comes before any file is written or any job begun.
core::Result<void> start_export(const ExportServices& services,
                                core::video_edit::EditorSessionId session,
                                std::span<const std::uint8_t> body);

// The run, on the blocking pool: remembers the options (a failure is a warning), runs the job
// announcing every snapshot, reports its end, then releases the guard.
void export_on_worker(const ExportServices& services, ExportRun run);

// The toast an export ends with: "Edited video saved" with the destination's "~/" path when it
// completed, the warning "Couldn't export the video" with the error when it failed, none else.
struct EndToast {
    std::string title;
    std::optional<std::string> detail;
    bool success = false;
    bool operator==(const EndToast&) const = default;
};
std::optional<EndToast> end_toast(const core::video_edit::VideoExportSnapshot& final_state,
                                  const std::filesystem::path& destination);

// Shows the end toast of the final snapshot; a failure is also logged.
void report_export(const ExportServices& services, const std::filesystem::path& destination,
                   const core::video_edit::VideoExportSnapshot& final_state);

// The file the session's completed export wrote: `sessionEnded` when there is none, `platform`
// "The exported video was moved or deleted" when it is no longer a regular file.
std::expected<std::filesystem::path, ipc::IpcError> exported(
    const core::video_edit::VideoEditService& video, core::video_edit::EditorSessionId session);

}  // namespace pimo_capture_lib::video_editor
