/*
 * Recognises project files by path and takes one to the editor for its kind. The recognition
 * helpers rest on the storage library's document test, while opening reads the kind through the
 * store on a blocking task and then calls the video editor or schedules the image editor. A kind
 * that cannot be read ends in a toast and a log entry. The naming helper for new recordings probes
 * the folder when called and creates nothing.
 */
#include "app/src/recording/project.hpp"

#include <fmt/format.h>

#include "app/src/image_editor/feature.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/video_editor/feature.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::recording::project {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recording_project";

}  // namespace

bool is_project(const std::filesystem::path& path) {
    return pimo_capture_project_storage::is_document(path);
}

std::optional<std::string> is_project_path(const std::vector<std::string>& arguments) {
    // Starting at 1 skips the program path: {"app", "--x", "a.movo", "b.movo"} gives "a.movo", and
    // a list with no second element gives nullopt.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (is_project(arguments[i]))
            return arguments[i];
    return std::nullopt;
}

std::vector<std::filesystem::path> project_paths(std::vector<std::filesystem::path> paths) {
    std::erase_if(paths, [](const auto& path) { return !is_project(path); });
    return paths;
}

std::string open_failure_text(const pimo_capture_project_storage::IoError& error) {
    // The store's own failures are about the file's content.
    if (error.os_code() == 0)
        return "This file is not a Pimo project or is damaged";
    return error.message();
}

void refuse(pimo_framework::application::Application& app, const std::filesystem::path& path) {
    log::warn(kTarget, "cannot open {}: it is not a Pimo project", path.string());
    shell::platform::show_toast(app, "Couldn't open the file",
                                fmt::format("“{}” is not a Pimo project", path.filename().string()),
                                false);
}

void open(pimo_framework::application::Application& app, std::filesystem::path path) {
    log::info(kTarget, "opening the project {}", path.string());
    auto& tasks = shell::managed::of(app).get<shell::tasks::TaskRuntime>();
    // The path is moved into the task, so the log line above has to come first. `app` is held by
    // reference and must outlive the task.
    tasks.spawn_blocking("open project", [&app, path = std::move(path)] {
        // Through the store, which first settles a save that was interrupted.
        auto kind = shell::managed::of(app).get<shell::AppState>().documents()->project_kind(path);
        if (!kind) {
            log::warn(kTarget, "could not open the project {}: {}", path.string(),
                      kind.error().message());
            shell::platform::show_toast(app, "Couldn't open the project",
                                        open_failure_text(kind.error()), false);
            return;
        }
        // Quitting may have begun while the store was being read, so this is asked after the read
        // and before an editor is opened.
        if (!shell::shutdown::accepts_work(app))
            return;
        if (*kind == pimo_capture_project_storage::image::ProjectKind::Video) {
            video_editor::open(app, path);
            return;
        }
        // The video editor is called straight from this worker, but the image editor is opened on
        // the main thread. The path is copied because this task may be gone by the time that runs.
        auto scheduled = app.run_on_main_thread([&app, path] { image_editor::open(app, path); });
        if (!scheduled)
            log::error(kTarget, "could not open the image editor: {}", scheduled.error());
    });
}

}  // namespace pimo_capture_lib::recording::project

namespace pimo_capture_lib::recording {

std::string free_file_name(const std::filesystem::path& folder, const std::string& stem,
                           const std::string& extension) {
    // A recording and its project share a stem, so "Recording (2).mp4" counts as taken if
    // "Recording (2).movo" exists, even without the video.
    auto taken = [&](const std::string& name) {
        std::filesystem::path project = name;
        project.replace_extension("movo");
        return shell::platform::file_name_taken(folder, name) ||
               shell::platform::file_name_taken(folder, project);
    };
    auto name = fmt::format("{}.{}", stem, extension);
    // With "Recording.mp4" and "Recording (2).movo" in the folder, the first two names are taken
    // and "Recording (3).mp4" is returned. Nothing reserves the name, so it is only known to be
    // free at the moment of the check.
    for (unsigned n = 2; taken(name); ++n)
        name = fmt::format("{} ({}).{}", stem, n, extension);
    return name;
}

}  // namespace pimo_capture_lib::recording
