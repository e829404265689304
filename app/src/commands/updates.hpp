// Updates commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "core/src/update.hpp"

namespace pimo_capture_lib::commands::updates {

namespace core = pimo_capture_core;

inline constexpr ipc::Command<ipc::Run::Sync, core::update::UpdateSnapshot> update_state{
    77, "update_state", {}, "The update's current snapshot."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>> check_for_updates{
    78,
    "check_for_updates",
    {},
    "Checks now, whatever the schedule and the automatic-check setting."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>> restart_to_update{
    79,
    "restart_to_update",
    {},
    "Quits as Quit does, installs the downloaded update and opens the new version."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, bool> set_check_for_updates{
    80,
    "set_check_for_updates",
    {"enabled"},
    "Whether the application checks for updates on its own; turned on, a check that is due starts "
    "now rather than at the next scheduled look."};

inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(update_state);
    catalogue.declare(check_for_updates);
    catalogue.declare(restart_to_update);
    catalogue.declare(set_check_for_updates);
}

}  // namespace pimo_capture_lib::commands::updates
