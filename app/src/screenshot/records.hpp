// The screenshot outputs' records that the private scheme's router reads from a request and the
// outputs act on: which frozen frame, which action and which selection.
#pragma once

#include <cstdint>

#include "app/src/ipc/scheme.hpp"

namespace pimo_capture_lib::screenshot {

// What the `export` route carries in its path; the pixels' size is the metadata's source area.
struct ExportRequest {
    std::uint32_t session = 0;
    std::uint32_t display = 0;
    ipc::scheme::ExportAction action = ipc::scheme::ExportAction::Copy;
    ipc::scheme::Selection selection;
    bool operator==(const ExportRequest&) const = default;
};

}  // namespace pimo_capture_lib::screenshot
