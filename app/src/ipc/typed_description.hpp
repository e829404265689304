// The typed description of everything that crosses between the core and the pages: the typed
// command list, the events, and the records that pages post through the private URL scheme,
// which no command names. The build writes the pages' bindings from it; at run time it only
// hands over the commands and the event list.
#pragma once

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

}  // namespace pimo_capture_lib::ipc
