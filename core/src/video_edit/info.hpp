// The facts of a video that the editor reads before it shows the video and that the plan checks
// hold an export against. Part of the `video_edit` module, below its plan and service.
#pragma once

#include <cstdint>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::video_edit {

/// What the editor needs to know about a video before it can show it.
struct VideoInfo {
    std::uint32_t duration_ms = 0;
    /// Size in pixels, as the video is shown (after its transform).
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Too short to edit (under 100 ms) or without a picture (a side of 0); the editor refuses it.
    constexpr bool is_empty() const { return duration_ms < 100 || width == 0 || height == 0; }

    bool operator==(const VideoInfo&) const = default;
};

// JSON form: {"durationMs", "width", "height"}.
void json_form(json::Record<VideoInfo>& form);

}  // namespace pimo_capture_core::video_edit
