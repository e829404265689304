// The typed description of everything that crosses between the core and the pages: the typed
// command list, the events, and the records that pages post through the private URL scheme,
// which no command names. The build writes the pages' bindings from it; at run time it only
// hands over the commands and the event list.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/events.hpp"
#include "core/src/json/description.hpp"

namespace pimo_capture_lib::ipc {

struct TypedDescription {
    Catalogue commands;
    EventList events;
    // Registered by themselves: `ImageCaptureMetadata` first, `VideoExportRequest` last.
    std::vector<pimo_capture_core::json::TypeRef> records_before;
    std::vector<pimo_capture_core::json::TypeRef> records_after;

    // Every named type, in the order of registration: the records before, the commands' types,
    // the events' payloads, the records after.
    pimo_capture_core::json::Descriptions types() const;
};

// Declared commands (no bodies) and the events of the modules present.
TypedDescription typed_description();

void add_events(EventList& events);

// Set-up: the windows' grants and the page events, every served command, and the event list
// into the registry that emissions read. A fault of the catalogue or the event list stops
// start-up with its text.
std::expected<void, std::string> mount(pimo_framework::application::Application& app,
                                       const TypedDescription& description,
                                       const Injection& injection);

}  // namespace pimo_capture_lib::ipc
