// The recording HUD's buttons (0 pause, 1 resume, 2 stop, 4 dismiss the failure card), its state
// updates and the camera toggle.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::recording_hud {

using ActionHandler = void(std::uint32_t snapshot, std::uint32_t action);

inline ffi::HandlerSlot<ActionHandler> HANDLER;

void set_handler(std::function<ActionHandler> handler);

// Called by the native module on the main thread.
void on_action(std::uint32_t snapshot, std::uint32_t action) noexcept;

// Main thread. Applies the HUD state JSON built by the shell; a text holding a NUL byte is
// dropped.
void update(std::string_view state_json);

// Main thread. Switches the running recording's camera.
void toggle_camera();

}  // namespace pimo_capture_platform_linux::recording_hud
