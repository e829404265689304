// The number of a screen recording: issued from 1 upwards by the recording service; 0 is never
// issued and stands for "no recording yet" in a snapshot.
#pragma once

#include <compare>
#include <cstdint>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::recording {

struct RecordingId {
    std::uint32_t value = 0;
    bool operator==(const RecordingId&) const = default;
    auto operator<=>(const RecordingId&) const = default;
};

// Written as a bare number.
void json_form(json::Newtype<RecordingId>& form);

}  // namespace pimo_capture_core::recording
