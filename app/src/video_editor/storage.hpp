#pragma once
// The editor's saved projects, remembered export folders and export route, joined to the window's
// commands at set-up.

#include <filesystem>
#include <memory>

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell {
class AppState;
}
namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::video_editor {

struct Editor;

// Makes the saved-project store in `data_folder` (pruned now), fills the connections of `editor`
// and registers the `video-export` route's work over the editing service and settings of `state`.
// After `install` and the settings; main thread.
void connect_storage(pimo_framework::application::Application& app, Editor& editor,
                     shell::AppState& state, const std::filesystem::path& data_folder,
                     std::shared_ptr<shell::tasks::TaskRuntime> tasks);

}  // namespace pimo_capture_lib::video_editor
