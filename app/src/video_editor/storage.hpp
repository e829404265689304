#pragma once
// The editor's saved projects, remembered export folders and export route, joined to the window's
// commands at set-up.

#include <filesystem>
#include <memory>

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::video_editor {

// Makes the saved-project store in `data_folder` (pruned now), fills the editor's connections and
// registers the `video-export` route's work. After `install`; main thread.
void connect_storage(pimo_framework::application::Application& app,
                     const std::filesystem::path& data_folder,
                     std::shared_ptr<shell::tasks::TaskRuntime> tasks);

}  // namespace pimo_capture_lib::video_editor
