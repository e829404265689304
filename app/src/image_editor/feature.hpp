// The image editor in the program: its store and the leave handshake made at set-up, opening a
// project, the admission that loads it, the commands its page calls (and the leave handshake's),
// the providers of the private scheme's `image-source` and `image-output` routes, and the file
// actions reveal and trash (also the Recent list's trash).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/image_editor/store.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/launcher/launcher.hpp"
#include "framework/src/scheme.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_core::ports {
class Trash;
}
namespace pimo_capture_lib::recent {
struct Services;
}

namespace pimo_capture_lib::image_editor {

using pimo_framework::application::Application;

// Gives the image editor's and the leave handshake's commands their bodies.
void serve(ipc::Catalogue& catalogue);
// Set-up: manages the leave handshake, then the store, which it returns for the set-up steps that
// connect it.
void install_lifecycle(Application& app);
std::shared_ptr<ImageEditorStore> install_store(Application& app);

// The store of `app`; none before set-up.
ImageEditorStore* store_of(const Application& app);

// Shows `project` in the editor: brought forward when it already shows it, else through the
// leave handshake. Nothing once quitting has begun.
void open(Application& app, const Path& project);
// Admission without asking: Loading with its session id, the window presented exclusively, and
// the load on the blocking pool.
void admit(Application& app, const Path& project);

// `image-source/<session>`: the session's source image as "image/png", else 404. Blocks.
pimo_framework::scheme::Response source_response(const Application& app,
                                                 std::string_view session_text);

// The Recent list's seams: the PNG inside an image project of `documents`.
core::Result<std::vector<std::uint8_t>> load_recent_image(
    pimo_capture_project_storage::DocumentStore& documents, const Path& project);

}  // namespace pimo_capture_lib::image_editor

namespace pimo_capture_lib::image_editor::output {

enum class OutputAction : std::uint8_t { Copy, Export, Preview };

// `image-output/<session>/<action>/<width>/<height>`: the page's rendering (RGBA, width × height
// × 4) checked against the session's image, encoded as PNG, then copied, exported to the chosen
// destination (used once) or kept as the preview in `recent` (null: not open). Blocks.
core::Result<void> render_output(const Application& app, recent::Services* recent,
                                 std::uint32_t session, OutputAction action, std::uint32_t width,
                                 std::uint32_t height, std::span<const std::uint8_t> rgba);
// A chosen export path: a ".png" file (any case) other than the project, else "invalid
// request".
core::Result<void> check_destination(const Path& chosen, const Path& project);
// The command `image_file_action`'s work; a trashed file leaves `recent` (null: not open). Blocks.
core::Result<void> file_action(const Application& app, recent::Services* recent,
                               std::uint32_t session, launcher::ImageFileAction action);
// Moves `path` to `trash`, forgets it in `recent` (null: not open) and in the editor's `store`,
// announces. Blocks.
core::Result<void> trash_file(ImageEditorStore& store, core::ports::Trash& trash,
                              recent::Services* recent, const Path& path);

}  // namespace pimo_capture_lib::image_editor::output
