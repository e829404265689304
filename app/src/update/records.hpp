// The payload of the `update-changed` event, which carries every change of the update state to
// the pages.
#pragma once

#include "core/src/json/fwd.hpp"
#include "core/src/update.hpp"

namespace pimo_capture_lib::update {

/// The app's update state changed. Older revisions than the one shown are stale.
struct UpdateChanged {
    pimo_capture_core::update::UpdateSnapshot snapshot;
    bool operator==(const UpdateChanged&) const = default;
};
void json_form(pimo_capture_core::json::Record<UpdateChanged>& form);

}  // namespace pimo_capture_lib::update
