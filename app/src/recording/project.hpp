// Project files: recognising a project path, opening one in the editor for its kind, and the
// free file name of a new recording.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project-storage/src/error.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::recording::project {

// The extension is "movo", in any letter case.
bool is_project(const std::filesystem::path& path);
// The first argument after the program path that is a project path.
std::optional<std::string> is_project_path(const std::vector<std::string>& arguments);
// The project paths among `paths`, in order.
std::vector<std::filesystem::path> project_paths(std::vector<std::filesystem::path> paths);

// Returns at once: the project's kind is read on the blocking pool, and the project goes to
// the editor for it; one that cannot be read shows "Couldn't open the project".
void open(pimo_framework::application::Application& app, std::filesystem::path path);

// What the person reads when a project cannot be read: a file that is no project archive, or a
// damaged one, in words; a failure of the system in its own.
std::string open_failure_text(const pimo_capture_project_storage::IoError& error);

// Says that `path`, which the desktop asked the program to open, is no project.
void refuse(pimo_framework::application::Application& app, const std::filesystem::path& path);

}  // namespace pimo_capture_lib::recording::project

namespace pimo_capture_lib::recording {

// "Recording.mp4", else "Recording (2).mp4", "Recording (3).mp4"…: the first name whose file,
// and whose project of the same stem, are both absent from `folder`.
std::string free_file_name(const std::filesystem::path& folder, const std::string& stem,
                           const std::string& extension);

}  // namespace pimo_capture_lib::recording
