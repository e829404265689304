// The records that the overlay pages see of a capture session: its number, the capture mode, the
// initial selection, one frame description per display and the session as a whole.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/src/geometry.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core::capture {

// A capture session's number, counted from 1; written as a bare number.
struct SessionId {
    std::uint32_t value = 0;
    bool operator==(const SessionId&) const = default;
    auto operator<=>(const SessionId&) const = default;
};

/// How a capture starts. Every mode opens the same overlay; they differ in what is
/// selected when it appears. A window is captured as the front window.
enum class CaptureMode : std::uint8_t {
    /// Nothing: the user drags a region (or clicks a window).
    Region,
    /// The whole display under the cursor.
    FullScreen,
    /// The front-most window.
    ActiveWindow,
};

/// A selection in local logical points of `display`.
struct InitialSelection {
    geometry::DisplayId display;
    geometry::Rect rect;
    bool operator==(const InitialSelection&) const = default;
};

/// What the UI needs to know about one display of a session. A recording selection has
/// no frame of it: the pixel size is what the display shows.
struct FrameInfo {
    geometry::Display display;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
    bool operator==(const FrameInfo&) const = default;
};

struct SessionInfo {
    std::optional<recording::RecordingId> recording;
    /// Which source the user chose before this recording selection opened. Set together
    /// with `recording`; a screenshot session has none.
    std::optional<CaptureMode> recording_mode;
    SessionId id;
    std::vector<FrameInfo> frames;
    /// Windows on screen at capture time, front to back: the Active Window and picked-window
    /// selections, window recording sources and capture metadata. Region never snaps.
    std::vector<window::WindowInfo> windows;
    /// What the overlay has selected when it appears, set by the capture mode.
    std::optional<InitialSelection> selection;
    bool operator==(const SessionInfo&) const = default;
};

void json_form(json::Newtype<SessionId>& form);
// {"kind":"region"}, {"kind":"fullScreen"}, {"kind":"activeWindow"}.
void json_form(json::Enum<CaptureMode>& form);
void json_form(json::Record<InitialSelection>& form);
void json_form(json::Record<FrameInfo>& form);
// Every key always present: an absent recording, mode or selection is written null.
void json_form(json::Record<SessionInfo>& form);

}  // namespace pimo_capture_core::capture

// "session {}: ..." lines show the bare number.
template <>
struct fmt::formatter<pimo_capture_core::capture::SessionId> : fmt::formatter<std::uint32_t> {
    template <typename Context>
    auto format(pimo_capture_core::capture::SessionId id, Context& ctx) const {
        return fmt::formatter<std::uint32_t>::format(id.value, ctx);
    }
};
