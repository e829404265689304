/*
 * Builds the saved-project store and the chosen-folder list, then hands them to the editor as
 * callbacks and to the page as the export route. Loading and saving share one store, while the
 * folder callback and the export share one list, so what one side records the other sees. The
 * callbacks own these objects through shared pointers, but reach the application and its state by
 * reference or plain pointer, so those two must outlive them.
 */
#include "app/src/video_editor/storage.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/shell/platform.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/video_editor/destination.hpp"
#include "app/src/video_editor/export.hpp"
#include "app/src/video_editor/feature.hpp"
#include "app/src/video_editor/projects.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::video_editor {

namespace core = pimo_capture_core;
using pimo_framework::application::Application;

namespace {

// Copies of the result share the plain pointers to the editing service, the settings and the
// chosen folders, and own none of them. Only the task runtime is kept alive by the copy.
ExportServices export_services(Application& app, shell::AppState& state,
                               destination::ChosenFolders* chosen,
                               std::shared_ptr<shell::tasks::TaskRuntime> tasks) {
    return ExportServices{
        .video = &state.video_edit(),
        .settings = &state.settings(),
        .chosen = chosen,
        .begin_output = [&app] { return shell::shutdown::begin_output(app); },
        .announce =
            [&app](const core::video_edit::VideoExportSnapshot& snapshot) {
                announce_export(app, snapshot);
            },
        .run_blocking =
            [tasks](std::function<void()> work) {
                tasks->spawn_blocking("video export", std::move(work));
            },
        .show_toast =
            [&app](std::string title, std::optional<std::string> detail, bool success) {
                shell::platform::show_toast(app, std::move(title), std::move(detail), success);
            },
    };
}

}  // namespace

void connect_storage(Application& app, Editor& editor, shell::AppState& state,
                     const std::filesystem::path& data_folder,
                     std::shared_ptr<shell::tasks::TaskRuntime> tasks) {
    // Pruning happens inside this constructor, before any project can be loaded or saved through
    // the callbacks. One store must serve them all, because the check for stale revisions lives in
    // its memory.
    auto projects = std::make_shared<projects::ProjectStore>(data_folder / projects::kFolderName,
                                                             state.documents());
    auto chosen = std::make_shared<destination::ChosenFolders>();
    auto& connections = editor.connections;
    connections.load_project = [projects](const Path& source) { return projects->load(source); };
    connections.save_project =
        [projects](const Path& source, EditorSessionId session, std::uint32_t revision,
                   std::optional<std::string> project) -> core::Result<void> {
        // The view points into the callback's own project parameter, which lives until put_session
        // returns. No project means the saved one is to be forgotten.
        auto saved = projects->put_session(
            source, session, revision,
            project ? std::optional<std::string_view>(*project) : std::nullopt);
        if (!saved)
            return std::unexpected(core::Error::platform(saved.error().message()));
        return {};
    };
    connections.edited_path_in = [](const Path& source, const std::optional<Path>& folder) {
        return destination::edited_path_in(source, folder);
    };
    connections.add_chosen_folder = [chosen](EditorSessionId session, const Path& folder) {
        chosen->add(session, folder);
    };
    shell::protocol::registry(app).update(
        [services = export_services(app, state, chosen.get(), tasks),
         chosen](shell::protocol::Providers& providers) {
            // The route keeps the chosen folders its services point at.
            providers.start_export = [services, chosen](std::uint32_t session,
                                                        std::vector<std::uint8_t> body) {
                return start_export(services, EditorSessionId{session}, body);
            };
        });
}

}  // namespace pimo_capture_lib::video_editor
