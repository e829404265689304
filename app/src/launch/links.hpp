// Links opened into the application ("app.pimo.capture://…"), as the framework hands them over:
// which of them go on to the sign-in link handler.
#pragma once

#include <string>
#include <vector>

namespace pimo_capture_lib::launch::links {

// Links of the `file` scheme are skipped, as opened documents arrive as run events; the others
// are answered in order. `urls_json` is the framework's JSON array of the links; anything else
// answers none.
std::vector<std::string> on_links(const std::string& urls_json);

}  // namespace pimo_capture_lib::launch::links
