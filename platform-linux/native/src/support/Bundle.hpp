// The application's bundle identifier: the prefix of the native module's queue labels and log
// targets.
#pragma once

#include <string_view>

namespace pimo_capture_native {

inline constexpr std::string_view kBundleIdentifier = "app.pimo.capture";

}  // namespace pimo_capture_native
