/*
 * Turns command lines and loop events into calls on a table of actions, so the parsing itself
 * touches no window. The table for the running application is built once from `app` and then
 * passed to the other functions. A later launch runs the same argument handling as a direct call
 * and then decides whether a window comes forward. Paths opened by the system pass through the
 * document queue, which holds them until the loop reports that it is ready.
 */
#include "app/src/launch/launch.hpp"

#include <algorithm>

#include <fmt/ranges.h>

#include "app/src/recording/project.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/video_editor/feature.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::launch {

namespace log = pimo_capture_core::log;
namespace application = pimo_framework::application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::launch";

// Compares whole arguments: "--main" is found, "--main=1" is not.
bool has(const std::vector<std::string>& arguments, std::string_view wanted) {
    return std::ranges::find(arguments, wanted) != arguments.end();
}

void act(const std::function<void()>& action, std::string_view what) {
    if (action)
        action();
    else
        log::warn(kTarget, "{} is not available yet", what);
}

void open_project(const Actions& actions, const std::filesystem::path& path) {
    if (actions.open_project)
        actions.open_project(path);
    else
        log::warn(kTarget, "opening a project is not available yet");
}

}  // namespace

// The lambdas hold `app` by reference, so the application must outlive the returned actions.
// Designated initializers have to follow the order in which `Actions` declares its members.
Actions actions_of(application::Application& app) {
    return {
        .show_recent =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::Recent, true);
            },
        .show_settings =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::General, false);
            },
        .edit_video = [&app](const std::filesystem::path& path) { video_editor::open(app, path); },
        .open_project =
            [&app](const std::filesystem::path& path) { recording::project::open(app, path); },
        .present_launcher = [&app] { shell::work_windows::present(app, "main", true); },
        .reopen = [&app] { shell::work_windows::reopen(app); },
        .cannot_open =
            [&app](const std::filesystem::path& path) { recording::project::refuse(app, path); },
    };
}

bool wants_main_window(const std::vector<std::string>& arguments) {
    // With {"app"} the answer is true, with {"app", "--settings"} false, and with {"app",
    // "--settings", "--main"} true.
    if (arguments.empty())
        return false;
    if (arguments.size() == 1)
        return true;
    return has(arguments, "--capture-options") || has(arguments, "--main");
}

// The three plain flags don't exclude one another and run in the order tested here, whatever their
// order on the command line: "--settings --capture" asks for the capture first.
void open_from_args(const Actions& actions, const std::vector<std::string>& arguments) {
    if (has(arguments, "--capture"))
        act(actions.capture_region, "a region capture");
    if (has(arguments, "--show-recent"))
        act(actions.show_recent, "the Recent section");
    if (has(arguments, "--settings"))
        act(actions.show_settings, "the Settings window");
    auto edit = std::ranges::find(arguments, "--edit-video");
    // The flag counts when an argument follows it, and that argument is taken as the path whatever
    // it looks like. As the last argument it is passed over, and the search for a project goes on.
    if (edit != arguments.end() && std::next(edit) != arguments.end()) {
        std::filesystem::path video = *std::next(edit);
        if (actions.edit_video)
            actions.edit_video(video);
        else
            log::warn(kTarget, "the video editor is not available to open {}", video.string());
        // Ends the handling, so a project path on the same command line is not opened as well.
        return;
    }
    if (auto project = recording::project::is_project_path(arguments))
        open_project(actions, *project);
}

void second_instance(const Actions& actions, const std::vector<std::string>& arguments) {
    log::info(kTarget, "a second launch: {}", fmt::join(arguments, " "));
    open_from_args(actions, arguments);
    if (arguments.empty())
        return;
    // Comes after the arguments have been acted on. {"app", "--main"} presents the launcher and
    // {"app"} reopens a window, while {"app", "--edit-video", "a.mp4"} matches neither branch and
    // leaves the windows to the editor's action.
    if (has(arguments, "--capture-options") || has(arguments, "--main"))
        act(actions.present_launcher, "the capture launcher");
    else if (arguments.size() == 1)
        act(actions.reopen, "reopening a window");
}

void run_event(application::Application& app, launch::documents::LaunchDocuments& documents,
               const Actions& actions, const application::RunEvent& event) {
    auto open_all = [&](const std::vector<std::filesystem::path>& paths) {
        for (const auto& path : paths)
            open_project(actions, path);
    };
    // The event's type picks the branch at compile time; an event of a type not listed here does
    // nothing.
    std::visit(
        [&]<typename E>(const E& happened) {
            if constexpr (std::is_same_v<E, application::run_event::Opened>) {
                auto projects = recording::project::project_paths(happened.paths);
                for (const auto& path : happened.paths)
                    if (std::ranges::find(projects, path) == projects.end() && actions.cannot_open)
                        actions.cannot_open(path);
                // While the queue is open, `push` keeps the projects and answers an empty list, so
                // nothing opens now. Once it is closed, the same list comes back and opens at
                // once.
                open_all(documents.push(std::move(projects)));
            } else if constexpr (std::is_same_v<E, application::run_event::Ready>) {
                open_all(documents.close());
            } else if constexpr (std::is_same_v<E, application::run_event::ExitRequested>) {
                // The application lives on in the tray when its last window closes.
                if (!happened.code) {
                    happened.prevent();
                } else if (*happened.code == 0 && !shell::shutdown::is_finished(app)) {
                    // Holds the exit back until the quit gate has finished. When `is_finished` is
                    // true, an exit with code 0 matches no branch and goes ahead; so does one with
                    // another code, such as 1, without passing the gate.
                    happened.prevent();
                    shell::shutdown::request_quit(app, shell::shutdown::QuitReason::Quit);
                }
            } else if constexpr (std::is_same_v<E, application::run_event::Reopen>) {
                act(actions.reopen, "reopening a window");
            }
        },
        event);
}

}  // namespace pimo_capture_lib::launch
