// The number of a video editor session: issued from 1 upwards by the editing service; 0 is never
// issued. Part of the `video_edit` module, below its preview records and service.
#pragma once

#include <compare>
#include <cstdint>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::video_edit {

struct EditorSessionId {
    std::uint32_t value = 0;
    bool operator==(const EditorSessionId&) const = default;
    auto operator<=>(const EditorSessionId&) const = default;
};

// Written as a bare number.
void json_form(json::Newtype<EditorSessionId>& form);

}  // namespace pimo_capture_core::video_edit
