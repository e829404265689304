/*
 * Ties each launch-at-login status to its name in the JSON form; the doc text on the approval case
 * tells it apart from a plain registration.
 */
#include "core/src/ports/direct.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::ports {

void json_form(json::Enum<LoginItemStatus>& form) {
    form.type("LoginItemStatus", "pimo_capture_core::ports");
    form.variant(LoginItemStatus::Enabled, "Enabled");
    form.variant(LoginItemStatus::Disabled, "Disabled");
    form.variant(LoginItemStatus::RequiresApproval, "RequiresApproval")
        .doc("Registered, but the user still has to allow it in the system settings.");
}

}  // namespace pimo_capture_core::ports
