// The application menu: the framework's default menu with "Open Project…" at the top of "File"
// and "Settings…" in the application's own submenu, its events, and the open-project dialog.
#pragma once

#include <expected>

#include "app/src/ipc/error.hpp"
#include "framework/src/menu_model.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::app_menu {

inline constexpr std::string_view kOpenProject = "open-recording-project";
inline constexpr std::string_view kSettings = "app-settings";

// The first submenu titled exactly "File".
pimo_framework::menu_model::Submenu* find_file_submenu(pimo_framework::menu_model::Menu& menu);

// Adds the two entries to `menu` (the framework's default menu, or any other).
pimo_framework::menu_model::Menu with_entries(pimo_framework::menu_model::Menu menu);

// The application's menu.
pimo_framework::menu_model::Menu build(std::string_view app_name);

// The menu-event handler; other ids are the framework's or the tray's.
void on_event(pimo_framework::application::Application& app, const std::string& id);

// Shows the open-project dialog (from a thread of the blocking pool) and opens the project
// picked; cancelled or quitting: nothing.
std::expected<void, ipc::IpcError> pick_project(pimo_framework::application::Application& app);

// `pick_project` as a task of its own, which tells the user what went wrong.
void pick_project_task(pimo_framework::application::Application& app);

}  // namespace pimo_capture_lib::shell::app_menu
