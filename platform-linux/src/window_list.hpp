// The on-screen windows of other applications, front-most first, as the native module lists them
// for window selection.
#pragma once

#include <vector>

#include "core/src/error.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_platform_linux::window_list {

// Asks the native module for the list ("window list encoding failed" when it cannot make one).
pimo_capture_core::Result<std::vector<pimo_capture_core::window::WindowInfo>> visible_windows();

}  // namespace pimo_capture_platform_linux::window_list
