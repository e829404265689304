// The video editor port of `LinuxPlatform`: the request JSON an export sends to the native module
// beside the overlay pixels, and the progress callback the native module calls while it runs.
#pragma once

#include <filesystem>
#include <string>

#include "core/src/error.hpp"
#include "core/src/ports/video_edit.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_capture_platform_linux::video_edit {

// The export request, compact, keys in the native reader's order; `media` is the source the
// native side reads. A path that is not UTF-8 is an invalid request.
pimo_capture_core::Result<std::string> export_request(
    const pimo_capture_core::video_edit::VideoExportJob& job, const std::filesystem::path& media);

// `context` is the core's `ports::ExportProgress`; a callback that throws cancels the export.
bool export_progress(void* context, float fraction);

}  // namespace pimo_capture_platform_linux::video_edit
