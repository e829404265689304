// The platform layer's capture calls: each finds the native window of a framework window by label
// and calls the native module on the main thread. Those that schedule log a failure to schedule;
// those already on the main thread log a window that is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/ports/capture.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::capture::platform {

using pimo_capture_core::ports::DimColor;
using pimo_framework::application::Application;

// Any thread: scheduled on the main thread.
void configure_overlay(Application& app, std::string label, std::uint32_t display_id);
void yield_focus(Application& app, std::uint32_t session);

// Main thread.
void set_overlay_backdrop(Application& app, std::string_view label,
                          std::shared_ptr<const pimo_capture_core::ports::DisplayFrame> frame,
                          std::optional<DimColor> dim);
void set_overlay_live_backdrop(Application& app, std::string_view label,
                               std::optional<DimColor> dim);
void set_overlay_revealed(Application& app, std::string_view label, bool revealed);
void show_overlay_content(Application& app, std::string_view label);
// False when the window is gone or the overlay did not take the focus.
bool focus_overlay(Application& app, std::string_view label, std::uint32_t session);

}  // namespace pimo_capture_lib::capture::platform
