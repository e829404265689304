// The bodies of the Settings window's commands and of the permission and login-item commands:
// each reads its arguments and calls the settings store, the settings view or the platform
// adapter; waits on the desktop go to the blocking pool.
#pragma once

#include "app/src/ipc/catalogue.hpp"

namespace pimo_capture_lib::settings {

void serve(ipc::Catalogue& catalogue);

}  // namespace pimo_capture_lib::settings
