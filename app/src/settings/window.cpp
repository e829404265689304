/*
 * Opens the Settings window at a section or brings the open one forward. Both entry points end in
 * `present`, whose section only takes effect in the address of a newly made window, so an open one
 * has to be switched by an event.
 */
#include "app/src/settings/window.hpp"

#include <fmt/format.h>

#include "app/src/ipc/events.hpp"
#include "app/src/shell/work_windows.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::settings::window {

namespace log = pimo_capture_core::log;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::settings::window";

// An open window keeps its page and only comes forward; a closed one is made at `section`.
void present(Application& app, SettingsSection section) {
    shell::work_windows::present(app, kLabel, true,
                                 fmt::format("settings.html?section={}", page_name(section)));
}

}  // namespace

void open_section(Application& app, SettingsSection section, bool switch_in_place) {
    // A window that is not open gets no event: `present` puts the section in its address.
    if (switch_in_place && app.window(kLabel) != nullptr) {
        if (auto emitted = ipc::emit(app, SettingsSectionRequested{section}); !emitted)
            log::error(kTarget, "could not switch Settings to {}: {}", page_name(section),
                       emitted.error());
    }
    present(app, section);
}

void open_account(Application& app) {
    present(app, SettingsSection::Account);
}

}  // namespace pimo_capture_lib::settings::window
