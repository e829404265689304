/*
 * Edits the framework's default menu to add two entries and acts on their events. Settings open
 * directly, while opening a project goes through a task on the blocking pool, because the dialog
 * waits there for the user. Failures travel back as a result, which the task logs and shows as a
 * toast.
 */
#include "app/src/shell/app_menu.hpp"

#include "app/src/recording/project.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"
#include "framework/src/app_menu.hpp"
#include "framework/src/application.hpp"
#include "framework/src/dialogs.hpp"

namespace pimo_capture_lib::shell::app_menu {

namespace menu_model = pimo_framework::menu_model;

namespace {

menu_model::Item entry(std::string_view id, std::string label, std::string accelerator) {
    return {menu_model::Entry{
        .id = std::string(id), .label = std::move(label), .accelerator = std::move(accelerator)}};
}

}  // namespace

// Looks at the top level alone. The pointer leads into `menu` itself, so inserting into or
// reallocating that menu makes it invalid.
menu_model::Submenu* find_file_submenu(menu_model::Menu& menu) {
    for (auto& item : menu)
        if (auto* submenu = std::get_if<menu_model::Submenu>(&item.value);
            submenu && submenu->label == "File")
            return submenu;
    return nullptr;
}

// File is handled first and the front submenu second, so an empty menu gets File at the front,
// which then receives the settings entry too, after the open entry.
menu_model::Menu with_entries(menu_model::Menu menu) {
    auto open = entry(kOpenProject, "Open Project…", "CmdOrCtrl+O");
    if (auto* file = find_file_submenu(menu)) {
        file->children.insert(file->children.begin(), {open, {menu_model::Separator{}}});
    } else {
        menu_model::Item submenu{menu_model::Submenu{.label = "File", .children = {open}}};
        // Second place, behind the front submenu; the `min` turns this into place 0 when the menu
        // is empty, since `begin() + 1` would then be past the end.
        menu.insert(menu.begin() + std::min<std::size_t>(1, menu.size()), submenu);
    }
    if (!menu.empty()) {
        if (auto* own = std::get_if<menu_model::Submenu>(&menu.front().value)) {
            // Keeps the submenu's first child on top: children A, B become A, Settings, separator,
            // B. With no children the position is 0.
            auto at = own->children.begin() + std::min<std::size_t>(1, own->children.size());
            own->children.insert(
                at, {entry(kSettings, "Settings…", "CmdOrCtrl+,"), {menu_model::Separator{}}});
        }
    }
    return menu;
}

menu_model::Menu build(std::string_view app_name) {
    return with_entries(pimo_framework::app_menu::default_menu(app_name));
}

void on_event(pimo_framework::application::Application& app, const std::string& id) {
    if (id == kOpenProject)
        pick_project_task(app);
    else if (id == kSettings)
        settings::window::open_section(app, settings::SettingsSection::General, false);
}

namespace dialogs = pimo_framework::dialogs;

std::expected<void, ipc::IpcError> pick_project(pimo_framework::application::Application& app) {
    // Once the application no longer accepts work this counts as success, so the calling task
    // shows no toast.
    if (!shell::shutdown::accepts_work(app))
        return {};
    // The parent is looked up by callback: the video editor's window if there is one, else the
    // main window, else null for no parent.
    dialogs::DialogOptions options{
        .title = "Open Pimo Capture Project",
        .filters = {{.name = "Pimo Capture Project",
                     .extensions = {"movo"},
                     .mime_types = {"application/x-pimo-capture-project"}}},
        .parent = [&app]() -> GtkWindow* {
            for (auto label : {"video-editor", "main"})
                if (auto window = shell::platform::native_window(app, label))
                    return *window;
            return nullptr;
        }};
    auto answer = dialogs::run_blocking(dialogs::Kind::OpenFile, std::move(options));
    if (!answer)
        return std::unexpected(ipc::IpcError::internal(answer.error()));
    // No answer and an empty list both mean that nothing was picked, which is not an error.
    if (!*answer || (*answer)->empty())
        return {};
    // Only the first file is used. A choice can lack a path, and that is reported instead of being
    // passed to `open`.
    const auto& chosen = (*answer)->front();
    if (!chosen.path)
        return std::unexpected(ipc::IpcError::platform("Choose a local Pimo project"));
    recording::project::open(app, *chosen.path);
    return {};
}

// Returns without waiting for the dialog. The task keeps a reference to `app`, which must
// therefore outlive it.
void pick_project_task(pimo_framework::application::Application& app) {
    shell::managed::of(app).get<shell::tasks::TaskRuntime>().spawn_blocking("pick project", [&app] {
        auto picked = pick_project(app);
        if (picked)
            return;
        pimo_capture_core::log::warn("pimo_capture_lib::video_editor::documents",
                                     "project picker failed: {}", picked.error().message());
        auto detail = picked.error().message();
        shell::platform::show_toast(app, "Couldn't open the project",
                                    detail.empty() ? std::nullopt : std::optional(detail), false);
    });
}

}  // namespace pimo_capture_lib::shell::app_menu
