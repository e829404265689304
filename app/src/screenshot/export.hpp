// The overlay's copy and share of a selection: the output slot reserved, the frozen frame cut
// to the selection, then the PNG on the clipboard with its card, or the image handed to the
// share job; either way the capture is kept as an image project listed in Recent. Also the two
// clipboard copies that commands of the video editor and the share window hand to the pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/src/screenshot/hooks.hpp"
#include "app/src/screenshot/records.hpp"
#include "app/src/shell/shutdown.hpp"
#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"

namespace pimo_capture_lib::recent {
struct Services;
}

namespace pimo_capture_lib::screenshot::exports {

namespace core = pimo_capture_core;
using pimo_framework::application::Application;
using screenshot::CapturedSelection;

// The capture information of the selection and the frozen frame cut to the metadata's source
// area; `SessionEnded` when the frame is gone.
core::Result<CapturedSelection> crop_selection(
    const Application& app, const screenshot::ExportRequest& request,
    const core::image_edit::ImageCaptureMetadata& metadata);

// The route body of copy and share: answers at once; the copy itself follows on the pool once
// the main thread has closed the session, and lists the capture in `recent` (null: not open).
core::Result<void> export_selection(Application& app, std::shared_ptr<recent::Services> recent,
                                    const screenshot::ExportRequest& request,
                                    std::optional<core::image::RgbaImage> image,
                                    core::image_edit::ImageCaptureMetadata metadata);

// The copy step, on the blocking pool: PNG, clipboard, image project and `recent`, card, log line.
void copy_png(Application& app, const recent::Services* recent,
              const screenshot::SelectionArea& area, core::image::RgbaImage output,
              CapturedSelection captured, shell::shutdown::OutputGuard guard);

}  // namespace pimo_capture_lib::screenshot::exports
