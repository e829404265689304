// The typed description of everything that crosses between the core and the pages: the private
// URL scheme's routes with the records they carry, the typed command list and the events. The build
// writes the pages' bindings from it; at run time it only hands over the commands and the event
// list.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/ipc/scheme.hpp"
#include "core/src/json/description.hpp"

namespace pimo_capture_lib::ipc {

struct TypedDescription {
    std::vector<scheme::RouteRecord> routes;
    Catalogue commands;
    EventList events;

    // Every named type, in the order of registration: the routes' segments and bodies, the
    // commands' types, the events' payloads.
    pimo_capture_core::json::Descriptions types() const;
};

// The scheme's routes, declared commands (no bodies) and the events of the modules present.
TypedDescription typed_description();

void add_events(EventList& events);

// Set-up: the windows' grants and the page events, every served command, and the event list
// into the registry that emissions read. A fault of the catalogue or the event list stops
// start-up with its text.
std::expected<void, std::string> mount(pimo_framework::application::Application& app,
                                       const TypedDescription& description,
                                       const Injection& injection);

}  // namespace pimo_capture_lib::ipc
