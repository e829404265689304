// The raw material of a screenshot, read from the native module: the displays with their
// geometry, the display under the pointer, and a frozen RGBA frame of every display, matched to
// the display list by display id.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/ports/capture.hpp"
#include "platform-linux/native/bridge.h"

namespace pimo_capture_platform_linux::capture {

inline constexpr std::string_view kLogTarget = "pimo_capture_platform_linux::capture";

// The active displays in the native order ("XRRGetMonitors failed", "display list failed"). A
// display added between the count and the read is left out.
pimo_capture_core::Result<std::vector<pimo_capture_core::geometry::Display>> displays();

// The display under the pointer; none when the native side names none.
std::optional<pimo_capture_core::geometry::DisplayId> display_under_cursor();

// Frame `index` of the batch rendered straight into the storage of a new image of width × height
// pixels ("frame conversion failed" when the native side refuses).
pimo_capture_core::Result<pimo_capture_core::image::RgbaImage> render_frame(
    const vq_capture_batch* batch, intptr_t index, std::uint32_t width, std::uint32_t height);

// Freezes every display and returns a frame per captured display that the display list knows, in
// the native order; the batch is released exactly once, whatever happens.
pimo_capture_core::Result<std::vector<pimo_capture_core::ports::DisplayFrame>> capture_all_displays(
    bool exclude_own_windows);

}  // namespace pimo_capture_platform_linux::capture
