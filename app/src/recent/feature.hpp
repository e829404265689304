// The Recent feature in the program: its two commands, the set-up step that opens the store and
// wires the actions to the platform, and the provider of the private scheme's
// `recent-thumbnail/<id>` route.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/recent/list.hpp"
#include "framework/src/scheme.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::recent {

// Gives `list_recent` and `recent_action` their bodies.
void serve(ipc::Catalogue& catalogue);

// Set-up: opens the store in `recent` of the application's data folder with `limits` and
// manages it with the services the actions use, which it returns.
std::expected<std::shared_ptr<Services>, std::string> install(
    pimo_framework::application::Application& app, core::recent::RecentLimits limits);

// The body of `recent_action` after the shutdown gate: `perform`, with a failure logged as
// "Recent {} of {} failed: {}".
core::Result<void> act(const Services& services, std::uint32_t id,
                       core::recent::RecentAction action);

// The `recent-thumbnail/<id>` route: the thumbnail as a PNG, or 404 when the id is not a
// number, names no capture, or no thumbnail can be made. Blocks.
pimo_framework::scheme::Response thumbnail_response(const Services& services,
                                                    std::string_view id_text);

}  // namespace pimo_capture_lib::recent
