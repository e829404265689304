// What the build fixed: the web service's base address (the build setting PIMO_CAPTURE_API_URL,
// checked when the build was configured).
#pragma once

#include <string_view>

namespace pimo_capture_api_client::build_config {

std::string_view api_url();

}  // namespace pimo_capture_api_client::build_config
