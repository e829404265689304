// The overlay's save of a selection: the upload prepared (output slot, crop, output guard), the
// PNG save sheet shown over the overlay, the file written where the user chose, the capture kept
// as an image project, the session closed and the "Saved" card shown. The route's request stays
// open until the save is over; its status tells the page how it ended.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/src/screenshot/records.hpp"
#include "app/src/shell/answers.hpp"
#include "core/src/error.hpp"
#include "core/src/image.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::recent {
struct Services;
}

namespace pimo_capture_lib::screenshot::save {

namespace core = pimo_capture_core;
using pimo_framework::application::Application;

// How a save ended, as the route answers it.
enum class Outcome : std::uint8_t { Saved, NotSaved };

// The route body for save: prepares, then starts the save task, which alone answers `responder`
// and lists the capture in `recent` (null: not open).
void save_upload(Application& app, std::shared_ptr<recent::Services> recent,
                 const screenshot::ExportRequest& request, std::vector<std::uint8_t> body,
                 shell::protocol::Responder responder);

// Main thread: the overlay window of `display`; `SessionEnded` when there is none.
core::Result<GtkWindow*> overlay_window(const Application& app, std::uint32_t display);

// The route's answer: 204 saved, 205 not saved or `Cancelled`, 410 `SessionEnded`, else 400 with
// the log line "screenshot Save failed: {}" and the toast "Couldn't save the PNG".
shell::protocol::Response answer(Application& app, const core::Result<Outcome>& outcome);

// Writes the chosen file: the PNG through a flushed temporary file moved over `path` (the user
// agreed to replace what is there).
core::Result<std::vector<std::uint8_t>> write_chosen(const core::image::RgbaImage& output,
                                                     const std::filesystem::path& path);

}  // namespace pimo_capture_lib::screenshot::save
