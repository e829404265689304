// Recent list commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/recent/list.hpp"
#include "core/src/recent.hpp"

namespace pimo_capture_lib::commands::recent {

namespace core = pimo_capture_core;

inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<pimo_capture_lib::recent::RecentListView>>
    list_recent{46,
                "list_recent",
                {},
                "The captures, newest first, and how long they are kept; those older than their "
                "days leave first, so the list never shows one."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::uint32_t,
                              core::recent::RecentAction>
    recent_action{
        47,
        "recent_action",
        {"id", "action"},
        "Does `action` to capture `id`; the list changes through the `recent-changed` event."};

inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(list_recent);
    catalogue.declare(recent_action);
}

}  // namespace pimo_capture_lib::commands::recent
