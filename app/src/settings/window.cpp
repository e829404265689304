#include "app/src/settings/window.hpp"

#include <fmt/format.h>

#include "app/src/ipc/events.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::settings::window {

namespace log = pimo_capture_core::log;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::settings::window";

// Until work windows are presented one at a time by their own module, the Settings window is
// brought forward, or made at `page`.
void present(Application& app, SettingsSection section) {
    if (auto* open = app.window(kLabel)) {
        open->focus();
        return;
    }
    auto made = app.create_window({
        .label = kLabel,
        .url = fmt::format("settings.html?section={}", page_name(section)),
        .title = "Settings",
        .size = {720, 560},
        .min_size = pimo_framework::window::Size{560, 420},
        .centered = true,
    });
    if (!made)
        log::error(kTarget, "could not open Settings: {}", made.error());
}

}  // namespace

void open_section(Application& app, SettingsSection section, bool switch_in_place) {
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
