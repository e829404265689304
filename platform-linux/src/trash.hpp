// The desktop's Trash: the native module releases the item's media, then moves the item (a
// recording project with its whole folder) to the Trash.
#pragma once

#include <filesystem>

#include "core/src/error.hpp"
#include "platform-linux/src/projects.hpp"

namespace pimo_capture_platform_linux::trash {

pimo_capture_core::Result<void> move_to_trash(DocumentStore& documents,
                                              const std::filesystem::path& path);

}  // namespace pimo_capture_platform_linux::trash
