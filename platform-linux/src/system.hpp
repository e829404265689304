// Input monitoring, the login item, the desktop's own shortcuts and the program's location: thin
// calls of the native module, each answer mapped onto the core's value.
#pragma once

#include <span>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/hotkey.hpp"
#include "core/src/ports/direct.hpp"
#include "core/src/ports/update.hpp"

namespace pimo_capture_platform_linux::system {

bool input_monitoring_granted();
bool request_input_monitoring();
pimo_capture_core::ports::LoginItemStatus login_item_status();
pimo_capture_core::Result<pimo_capture_core::ports::LoginItemStatus> set_launch_at_login(
    bool enabled);
pimo_capture_core::Result<void> open_login_items_settings();
// One flag per hotkey: whether the desktop uses its chord itself.
std::vector<bool> reserved(std::span<const pimo_capture_core::hotkey::Hotkey> hotkeys);
pimo_capture_core::Result<void> open_keyboard_settings();
pimo_capture_core::ports::AppLocation app_location();

}  // namespace pimo_capture_platform_linux::system
