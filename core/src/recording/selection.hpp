// The check of what the user chose to record against the recording-selection session it was
// chosen in, giving the recording's number and, for a region or a display, its area on the
// desktop. Pure: no lock, no port, nothing changed.
#pragma once

#include <optional>

#include "core/src/capture/session.hpp"
#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/id.hpp"

namespace pimo_capture_core::recording::selection {

struct ResolvedSelection {
    // In global logical points: a region moved by its display's origin, a display's bounds;
    // none for a window.
    std::optional<geometry::Rect> bounds;
    // The number of the recording the session was opened for.
    RecordingId recording;
    bool operator==(const ResolvedSelection&) const = default;
};

// Reads only the session's recording number, its frames' displays and its windows' ids. Fails
// with `Error::InvalidRequest`: "not a recording selection", "invalid recording region",
// "display not in selection session", "recording region outside display" or "window not in
// selection session", the first that applies.
Result<ResolvedSelection> resolve_selection(const capture::SessionInfo& session,
                                            const RecordingTarget& target);

}  // namespace pimo_capture_core::recording::selection
