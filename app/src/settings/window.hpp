// Opening the Settings window at a section: an open window is asked to switch and comes forward,
// a closed one opens at that section. Main thread only.
#pragma once

#include "app/src/settings/settings.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::settings::window {

inline constexpr const char* kLabel = "settings";

// With `switch_in_place` and the window open, emits `settings-section-requested` first (a failure
// is only logged). Never fails towards the caller.
void open_section(pimo_framework::application::Application& app, SettingsSection section,
                  bool switch_in_place);

// Brings the window forward as it is, or opens it at the Account section.
void open_account(pimo_framework::application::Application& app);

}  // namespace pimo_capture_lib::settings::window
