// The PNG previews of the Recent list, drawn and written by the native module.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/src/error.hpp"

namespace pimo_capture_platform_linux::thumbnail {

// Writes the preview of `source` (an image, or with `is_video` a movie or a recording project's
// manifest) to `destination`, its longer side at most `max_side_px`. The paths are used as
// given. Blocks: never call it on the main thread.
pimo_capture_core::Result<void> write(const std::filesystem::path& source, bool is_video,
                                      const std::filesystem::path& destination,
                                      std::uint32_t max_side_px);

}  // namespace pimo_capture_platform_linux::thumbnail
