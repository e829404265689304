// The desktop's clipboard: a PNG, a text or a file placed on it by the native module, which takes
// it only with the data in hand, and the copy handed to a clipboard manager when the program quits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/src/error.hpp"
#include "platform-linux/src/projects.hpp"

namespace pimo_capture_platform_linux::clipboard {

pimo_capture_core::Result<void> copy_png(std::span<const std::uint8_t> png);
pimo_capture_core::Result<void> copy_text(std::string_view text);
// A `.movo` document of `documents` is copied as its media.
pimo_capture_core::Result<void> copy_file(DocumentStore& documents,
                                          const std::filesystem::path& path);
// Main thread only: waits at most 10 s for a clipboard manager to take the copy.
void hand_over();

}  // namespace pimo_capture_platform_linux::clipboard
