// The on-screen windows of other applications, front-most first, as the native module lists them
// for window selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_platform_linux::window_list {

// One window of the native list; bounds in global logical points.
struct WindowRecord {
    std::uint32_t id = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string app_name;
    std::string title;
    bool operator==(const WindowRecord&) const = default;
};

void json_form(pimo_capture_core::json::Record<WindowRecord>& form);

// The window list reply read into the core's windows, in the native order; a reply that cannot
// be read fails with "window list: " and the reader's text.
pimo_capture_core::Result<std::vector<pimo_capture_core::window::WindowInfo>> read_windows(
    std::string_view reply);

// Asks the native module for the list ("window list encoding failed", "window list copy").
pimo_capture_core::Result<std::vector<pimo_capture_core::window::WindowInfo>> visible_windows();

}  // namespace pimo_capture_platform_linux::window_list
