// The video editor in the program: its window and the one document it shows, opening a video or
// recording project (admitted through the leave handshake, prepared on the blocking pool, finished
// on the main thread), closing it, the events that tell its page, the guard of the preview
// commands, moving its video to the Trash, and the commands its page calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/video_editor/records.hpp"
#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "framework/src/error.hpp"

namespace pimo_capture_core::ports {
class VideoPreview;
}

namespace pimo_framework::application {
class Application;
}
namespace pimo_framework::window {
class Window;
}

namespace pimo_capture_lib::recent {
struct Services;
}
namespace pimo_capture_lib::shell {
class AppState;
}

namespace pimo_capture_lib::video_editor {

using pimo_framework::application::Application;
using Path = std::filesystem::path;
using core::video_edit::EditorSessionId;

inline constexpr std::string_view kLabel = "video-editor";
inline constexpr std::string_view kLoadingTitle = "Video Editor \u2013 Pimo Capture";

// The pieces the editor reaches that live elsewhere: the saved projects and the export
// destinations. Empty until connected; an empty one loads no project and refuses the rest.
struct Connections {
    // The saved project text of a video; none without one.
    std::function<std::optional<std::string>(const Path& source)> load_project;
    // Keeps (or, with none, forgets) the session's project when `revision` is newer than the last
    // one accepted for it.
    std::function<core::Result<void>(const Path& source, EditorSessionId session,
                                     std::uint32_t revision, std::optional<std::string> project)>
        save_project;
    // The default export file for `source`: in `folder` when that is an existing absolute folder,
    // else beside the source; a free name. Blocks.
    std::function<Path(const Path& source, const std::optional<Path>& folder)> edited_path_in;
    // Remembers a folder the user picked for the session's exports.
    std::function<void(EditorSessionId session, const Path& folder)> add_chosen_folder;
};

// The document the editor is loading and the admission that loads it: opening it again while it
// loads joins that load rather than asking the page to leave and extracting it a second time.
class LoadingDocument {
  public:
    void begin(const Path& path, std::uint64_t request);
    // Forgets the load of `request`; a later admission's load stays.
    void end(std::uint64_t request);
    // The admission loading `path` (compared component by component); none else.
    std::optional<std::uint64_t> request_for(const Path& path) const;

  private:
    mutable std::mutex mutex_;  // guards `path_` and `request_`
    Path path_;
    std::optional<std::uint64_t> request_;
};

// The managed editor: the window's state, the document being loaded, the connections and the
// Recent list a trashed recording leaves (null: none); set before it is managed.
struct Editor {
    EditorWindowStore window;
    LoadingDocument loading;
    Connections connections;
    std::shared_ptr<recent::Services> recent;
};

// Set-up: manages the editor over `recent`, its admission step and the preview report handler;
// the editor, for the set-up steps that connect it.
std::shared_ptr<Editor> install(Application& app, std::shared_ptr<recent::Services> recent);
// Gives the video editor's and the preview's commands their bodies.
void serve(ipc::Catalogue& catalogue);
// The managed editor; none before set-up.
Editor* editor_of(const Application& app);

// Stores `phase` one revision higher and emits `video-editor-opened`. Any thread.
void announce_opened(Application& app, EditorWindowPhase phase);
EditorWindowState session_view(const Application& app);
// Emits `video-export-changed`. Any thread.
void announce_export(Application& app, const core::video_edit::VideoExportSnapshot& snapshot);

// The editor window with its sizes, colour and title bar. Main thread.
pimo_framework::Result<pimo_framework::window::Window*> build_window(Application& app,
                                                                     const std::string& title);

// Shows `path` in the editor: the window is brought forward when it already shows that file,
// else the leave handshake admits it. Nothing once quitting has begun. Any thread.
void open(Application& app, const Path& path);
// The main-thread step of an admission under `request`: the window presented, then (unless a move
// to the Trash or an export is under way) Loading announced and the document prepared.
void begin_open(Application& app, const Path& path, std::uint64_t request);

// What the blocking step reads of a document before a session opens on it.
struct Prepared {
    core::video_edit::VideoInfo video;
    std::optional<core::video_edit::layers::RecordingLayerInfo> layers;
    std::optional<std::string> project;
};
// Blocks: extracts a project's working copy (stopped once `request` is no longer current), reads
// the video's facts, its layers and its saved project.
core::Result<Prepared> prepare_open(Application& app, const Path& path, std::uint64_t request);
// Main thread: opens the session and announces Ready, or announces the failure; `before` is the
// state shown before Loading, shown again when an export keeps the session from opening.
void complete_open(Application& app, const Path& path, std::uint64_t request,
                   core::Result<Prepared> prepared, const EditorWindowState& before);
// The editor window is gone: closes the native `preview` and ends its session. Any thread.
void on_closed(Application& app, core::ports::VideoPreview& preview);

}  // namespace pimo_capture_lib::video_editor

namespace pimo_capture_lib::video_editor::preview {

// Preview commands pass only from the editor window and for the open session.
std::expected<void, ipc::IpcError> editor_session(const Application& app, std::string_view window,
                                                  EditorSessionId session);
// A preview command's seek: both times finite and within 0 … 2^32 − 1.
core::Result<void> check_seek(const core::video_edit::preview::VideoPreviewSeek& seek);
// A preview frame: finite, with a width and height above 0 and at most 16,384.
core::Result<void> check_rect(const core::geometry::Rect& rect);

}  // namespace pimo_capture_lib::video_editor::preview

namespace pimo_capture_lib::video_editor::file_actions {

// Moves `path` to the Trash through the editing service and platform of `state` (the Recent list
// drops it itself); `editor` closes when it shows it.
core::Result<void> trash_video(Application& app, shell::AppState& state, const Editor& editor,
                               const Path& path);
// Moves the session's source to the Trash, drops its Recent entries and closes the editor.
core::Result<void> trash(Application& app, EditorSessionId session);

}  // namespace pimo_capture_lib::video_editor::file_actions
