// Which window may call which command: the seven windows' grants (own commands and the
// framework's), given to the framework's access check, and the one event a page may emit.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "app/src/shell/context.hpp"
#include "framework/src/acl.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::ipc {

struct WindowCapability {
    std::string_view window;  // a label, or the glob "overlay-*"
    std::vector<std::string_view> commands;
    std::vector<std::string_view> framework_commands;  // "plugin:<component>|<command>"
};

// The seven windows, in ascending order of their pattern.
const std::vector<WindowCapability>& window_capabilities();

// Every window's grants, as the running program gives them.
shell::context::RuntimeAuthority runtime_authority();

// Names that have permissions but no command behind them: granted to no window.
inline constexpr std::array<std::string_view, 4> kPermissionOnly = {
    "choose_recording_window", "editor_title_bar", "recording_state", "video_preview_control"};

void grant_capabilities(pimo_framework::acl::Capabilities& capabilities);

// Pages may emit `selection-started` only (overlays, by their grant), with a payload that reads
// as `SelectionStarted`: other pages obey it, so nothing else may pass for it.
void allow_page_events(pimo_framework::application::Application& app);

}  // namespace pimo_capture_lib::ipc
