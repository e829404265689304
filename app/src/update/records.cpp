/*
 * Describes `UpdateChanged` to the JSON layer: its type name, namespace, description and single
 * field, so it can travel as an event.
 */
#include "app/src/update/records.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_lib::update {

void json_form(pimo_capture_core::json::Record<UpdateChanged>& form) {
    form.type("UpdateChanged", "pimo_capture_lib::update",
              "The app's update state changed. Older revisions than the one shown are stale.");
    form.field("snapshot", &UpdateChanged::snapshot);
}

}  // namespace pimo_capture_lib::update
