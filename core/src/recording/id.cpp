/*
 * Gives the recording number its JSON form: the wrapped integer without an enclosing object.
 */
#include "core/src/recording/id.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::recording {

void json_form(json::Newtype<RecordingId>& form) {
    form.type("RecordingId", "pimo_capture_core::recording");
    form.inner(&RecordingId::value);
}

}  // namespace pimo_capture_core::recording
