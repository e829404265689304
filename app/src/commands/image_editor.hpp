// Image editor commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/image_editor/records.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/launcher/launcher.hpp"

namespace pimo_capture_lib::commands::image_editor {

namespace core = pimo_capture_core;

// Takes no arguments and can't answer with an error. It shares its type, ImageEditorChanged, with
// whatever else reports the editor's state, so a change to that record changes this answer too.
inline constexpr ipc::Command<ipc::Run::Sync, pimo_capture_lib::image_editor::ImageEditorChanged>
    image_editor_state{27, "image_editor_state", {}, "The image editor's current state."};
// Session and revision are both std::uint32_t, so the compiler won't notice if they are swapped;
// only their position ties them to their names. The project travels as plain text.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::uint32_t, std::uint32_t,
                              std::string>
    save_image_project{
        31,
        "save_image_project",
        {"session", "revision", "project"},
        "Stores the edit document (JSON text) into the session's project, at this revision."};
// Three outcomes reach the page: a destination, null for a cancelled dialog, or an error.
// Cancelling must stay apart from failing, hence the optional inside Fallible.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<std::optional<std::string>>,
                              std::uint32_t>
    choose_image_export_destination{32,
                                    "choose_image_export_destination",
                                    {"session"},
                                    "Asks where an exported PNG goes; null when the user cancels."};

// One command serves both actions, and the enum value picks between them, so a new file action
// extends ImageFileAction and needs no new number.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::uint32_t,
                              pimo_capture_lib::launcher::ImageFileAction>
    image_file_action{33,
                      "image_file_action",
                      {"session", "action"},
                      "Reveals the session's project file in the file browser or moves it to the "
                      "Trash, as `action` says."};

// Each constant above needs its line here to be part of the catalogue.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(image_editor_state);
    catalogue.declare(save_image_project);
    catalogue.declare(choose_image_export_destination);
    catalogue.declare(image_file_action);
}

}  // namespace pimo_capture_lib::commands::image_editor
