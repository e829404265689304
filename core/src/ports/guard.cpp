/*
 * Builds the error that `guarded` returns in place of an escaped exception.
 */
#include "core/src/ports/guard.hpp"

#include <fmt/format.h>

namespace pimo_capture_core::ports {

Error adapter_panicked(std::string_view label) {
    return Error::platform(fmt::format("{} adapter panicked", label));
}

}  // namespace pimo_capture_core::ports
