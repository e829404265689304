// Native failures that the shell reports itself become the core's platform error.
#pragma once

#include <string>
#include <string_view>

#include "core/src/error.hpp"

namespace pimo_capture_platform_linux {

// The platform error carrying an owned copy of `message` ("platform error: {message}").
inline pimo_capture_core::Error platform(std::string_view message) {
    return pimo_capture_core::Error::platform(std::string(message));
}

}  // namespace pimo_capture_platform_linux
