// The program's place on the user's desktop: its launcher entry, which takes the links of its
// scheme and its project files, the project files' MIME type and its icon, kept up to date for
// the user at every start, so that links and opened projects come back to it.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "framework/src/desktop_entry.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::shell::desktop_integration {

// The icon at each size the program carries (written by the build).
std::vector<pimo_framework::desktop_entry::Integration::Icon> icons();

// The program's integration: its entry starts `program`.
pimo_framework::desktop_entry::Integration integration(const std::filesystem::path& program);

// Installs the integration for the user on the blocking pool where it is missing or stale; logs
// only what it changed or why it could not.
void install(const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
             std::filesystem::path program);

}  // namespace pimo_capture_lib::shell::desktop_integration
