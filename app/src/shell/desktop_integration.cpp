/*
 * Describes the program to the desktop and has the framework install that description for the
 * user. The file work runs as a background task, so start-up does not wait for it, and a failure
 * ends in a log line.
 */
#include "app/src/shell/desktop_integration.hpp"

#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::desktop_integration {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::desktop_integration";

}  // namespace

// The MIME type and the `movo` ending also appear in the open-project dialog's filter in
// app_menu.cpp; change them together.
pimo_framework::desktop_entry::Integration integration(const std::filesystem::path& program) {
    return {.id = "app.pimo.capture",
            .name = "Pimo Capture",
            .comment = "Take screenshots and screen recordings",
            .executable = program,
            .icon = "app.pimo.capture",
            .project_type = "application/x-pimo-capture-project",
            .project_comment = "Pimo Capture project",
            .project_glob = "*.movo",
            .icons = icons()};
}

void install(const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
             std::filesystem::path program) {
    // The task owns its copy of the path, as it may run after `install` has returned.
    tasks->spawn_blocking("desktop entry", [program = std::move(program)] {
        auto installed = pimo_framework::desktop_entry::install_for_user(integration(program));
        if (!installed)
            log::warn(kTarget, "could not install the desktop entry: {}", installed.error());
        else if (*installed)
            log::info(kTarget, "desktop entry installed for {}", program.string());
    });
}

}  // namespace pimo_capture_lib::shell::desktop_integration
