// Video editor commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/video_editor/records.hpp"
#include "core/src/video_edit.hpp"
#include "core/src/video_edit/id.hpp"

namespace pimo_capture_lib::commands::video_editor {

namespace core = pimo_capture_core;

// Takes no session, so a caller can ask before it holds one.
inline constexpr ipc::Command<ipc::Run::Sync, pimo_capture_lib::video_editor::EditorWindowState>
    video_editor_session{
        61, "video_editor_session", {}, "The video editor window's current state."};
// The answer carries no path or session: success alone does not tell the caller which project was
// picked.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> choose_recording_project{
    62, "choose_recording_project", {}, "Asks for a project to open in the video editor."};
// The numbers jump from 62 to 68 because 63 to 66 belong to the video preview commands and 67 to
// `window_title_bar`. A null `project` is a request to forget; an empty string would still be a
// value, so the two must not be swapped.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId, std::optional<std::string>,
                              std::uint32_t>
    save_video_project{
        68,
        "save_video_project",
        {"session", "project", "revision"},
        "Keeps the editor's project for the session's video; null forgets it (no edits)."};
// Takes no session and has no error answer, unlike the export commands below, which name the
// session they act on.
inline constexpr ipc::Command<ipc::Run::Sync, core::video_edit::VideoExportSnapshot>
    video_export_state{69, "video_export_state", {}, "The export's current snapshot."};
// Destination and settings come back in one answer, so a single call is enough to fill in an
// export form.
inline constexpr ipc::Command<
    ipc::Run::Async,
    ipc::Fallible<pimo_capture_lib::video_editor::destination::VideoExportDefaults>,
    core::video_edit::EditorSessionId>
    video_export_defaults{70,
                          "video_export_defaults",
                          {"session"},
                          "The suggested export destination and the remembered settings."};
// There are three outcomes to tell apart: an error, null for a cancelled dialog, and the chosen
// folder. Look for the error first, then for null; a cancel is not a failure and should not be
// reported as one.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<std::optional<std::string>>,
                              core::video_edit::EditorSessionId, std::string>
    choose_video_export_destination{
        71,
        "choose_video_export_destination",
        {"session", "current"},
        "Asks for an export folder, starting from `current`; null when the user cancels."};
// The one export command with a session argument that runs as Sync; the others are Async.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId>
    cancel_video_export{72, "cancel_video_export", {"session"}, "Cancels the session's export."};
// The caller names the session and not a file, so finding the exported movie is left to the
// service.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId>
    reveal_video_export{
        73, "reveal_video_export", {"session"}, "Shows the exported movie in the file browser."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId>
    copy_video_export{74, "copy_video_export", {"session"}, "Copies the exported movie."};
// Concerns the video being edited, where `reveal_video_export` concerns the movie made from it.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId>
    reveal_editor_video{75,
                        "reveal_editor_video",
                        {"session"},
                        "Shows the editor's video file in the file browser."};
// Acts on the video being edited, not on an exported movie, so mixing it up with the export
// commands would remove the user's source.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              core::video_edit::EditorSessionId>
    trash_editor_video{
        76, "trash_editor_video", {"session"}, "Moves the editor's video to the Trash."};

// Enters eleven commands: 61, 62 and 68 to 76. The order follows their numbers, which makes a
// forgotten line easy to spot.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(video_editor_session);
    catalogue.declare(choose_recording_project);
    catalogue.declare(save_video_project);
    catalogue.declare(video_export_state);
    catalogue.declare(video_export_defaults);
    catalogue.declare(choose_video_export_destination);
    catalogue.declare(cancel_video_export);
    catalogue.declare(reveal_video_export);
    catalogue.declare(copy_video_export);
    catalogue.declare(reveal_editor_video);
    catalogue.declare(trash_editor_video);
}

}  // namespace pimo_capture_lib::commands::video_editor
