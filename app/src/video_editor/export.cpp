/*
 * Runs an export from the page's request to the closing toast. `start_export` does the checks on
 * the caller, so a refusal is the command's answer, then hands an `ExportRun` to the blocking
 * pool, where `export_on_worker` renders, announces progress and reports the end. The output guard
 * is taken first and travels with the run, so it covers the whole way. From the hand-over on,
 * failures reach the user through snapshots and the toast, not through the command.
 */
#include "app/src/video_editor/export.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <utility>

#include "app/src/settings/settings.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/video_editor/destination.hpp"
#include "app/src/video_editor/upload.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::video_editor {

namespace {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using core::video_edit::VideoExportPhase;

constexpr std::string_view kTarget = "pimo_capture_lib::video_editor";

// A failure to save is only logged: losing the remembered options must not stop the export.
void remember_options(settings::store::SettingsStore& store,
                      const core::video_edit::plan::VideoExportSettings& settings,
                      const fs::path& destination) {
    auto saved = store.update(settings::store::ExportPreferences{settings, destination});
    if (!saved)
        log::warn(kTarget, "could not remember export options: {}", saved.error());
}

}  // namespace

core::Result<void> start_export(const ExportServices& services,
                                core::video_edit::EditorSessionId session,
                                std::span<const std::uint8_t> body) {
    // Taken before the body is even read. On an early return below it is released with the scope.
    auto guard = services.begin_output();
    if (!guard)
        return std::unexpected(std::move(guard.error()));
    auto upload = upload::read(body);
    if (!upload)
        return std::unexpected(std::move(upload.error()));
    auto source = destination::source(*services.video, session);
    if (!source)
        return std::unexpected(std::move(source.error()));

    // Copied, because the target is needed three times: for the check, for the job and for the
    // run.
    const fs::path target = upload->request.destination;
    const auto allowed = destination::known_folders(services.chosen->of(session), *source,
                                                    services.settings->get().video_export.folder);
    if (auto checked = destination::check(target, *source, allowed); !checked)
        return std::unexpected(std::move(checked.error()));

    // Must be copied before the next statement moves the plan away.
    const auto settings = upload->request.plan.settings;
    auto job = services.video->begin_export(session, std::move(upload->request.plan),
                                            std::move(upload->overlays), target);
    if (!job)
        return std::unexpected(std::move(job.error()));
    // Announced before the worker starts, so the pages see the accepted export ahead of its
    // progress.
    services.announce(services.video->snapshot());

    // std::function needs a copyable callable; the run is handed over once.
    auto run = std::make_shared<ExportRun>(ExportRun{
        .job = std::move(*job),
        .destination = target,
        .settings = settings,
        .guard = std::move(*guard),
    });
    // `services` is captured by value, since the worker outlives this call. The run is moved out
    // of the shared pointer, so the closure may be called only once.
    services.run_blocking(
        [services, run]() mutable { export_on_worker(services, std::move(*run)); });
    return {};
}

void export_on_worker(const ExportServices& services, ExportRun run) {
    // Done before rendering, so the options are remembered even when the export then fails or is
    // cancelled.
    remember_options(*services.settings, run.settings, run.destination);
    // The run's own last snapshot: a fresh one could already show the next export, begun the
    // moment this one's outcome was announced, and lose this one's toast.
    std::mutex last_lock;
    std::optional<core::video_edit::VideoExportSnapshot> last;  // guarded by `last_lock`
    services.video->run_export(run.job, [&](const core::video_edit::VideoExportSnapshot& state) {
        // A snapshot of another job is still announced, but it must not replace this run's own.
        if (state.job == run.job.job_id) {
            std::lock_guard lock(last_lock);
            last = state;
        }
        services.announce(state);
    });
    // Read without the lock, which relies on `run_export` making no more calls once it has
    // returned. If no snapshot of this job came, the service's current one stands in.
    auto final_state = last ? std::move(*last) : services.video->snapshot();
    report_export(services, run.destination, final_state);
    // `run.guard` goes last: quitting waits for the report as well.
}

std::optional<EndToast> end_toast(const core::video_edit::VideoExportSnapshot& final_state,
                                  const fs::path& destination) {
    // Idle, exporting and cancelled give no toast. A failure without a text gets an empty detail.
    switch (final_state.phase) {
        case VideoExportPhase::Completed:
            return EndToast{"Edited video saved", settings::display_path(destination), true};
        case VideoExportPhase::Failed:
            return EndToast{"Couldn't export the video", final_state.error.value_or(""), false};
        case VideoExportPhase::Idle:
        case VideoExportPhase::Exporting:
        case VideoExportPhase::Cancelled:
            break;
    }
    return std::nullopt;
}

void report_export(const ExportServices& services, const fs::path& destination,
                   const core::video_edit::VideoExportSnapshot& final_state) {
    // Only a failure is logged; the toast is decided separately.
    if (final_state.phase == VideoExportPhase::Failed)
        log::error(kTarget, "video export failed: {}", final_state.error.value_or(""));
    if (auto toast = end_toast(final_state, destination))
        services.show_toast(std::move(toast->title), std::move(toast->detail), toast->success);
}

std::expected<fs::path, ipc::IpcError> exported(const core::video_edit::VideoEditService& video,
                                                core::video_edit::EditorSessionId session) {
    auto file = video.exported_file(session);
    if (!file)
        return std::unexpected(ipc::IpcError::session_ended());
    struct stat info {};
    // `stat` follows links, so a link to a regular file passes, while a folder now at that path is
    // refused like a missing file.
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(ipc::IpcError::platform("The exported video was moved or deleted"));
    return std::move(*file);
}

}  // namespace pimo_capture_lib::video_editor
