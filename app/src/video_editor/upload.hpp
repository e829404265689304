// The body the video editor page posts to the `video-export` route: a framed body of a
// `VideoExportRequest`, then each overlay's pixels (RGBA, rows from the top, no padding) in the
// plan's order and nothing after. Every size is checked before any buffer is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/video_edit/plan.hpp"

namespace pimo_capture_lib::video_editor::upload {

namespace core = pimo_capture_core;

inline constexpr std::size_t kMaxUploadBytes = 268'435'456;
inline constexpr std::uint32_t kMaxRequestBytes = 4'194'304;
inline constexpr std::size_t kMaxOverlays = 512;
inline constexpr std::size_t kMaxSegments = 100'000;

struct ExportUpload {
    core::video_edit::plan::VideoExportRequest request;
    // One per overlay of the plan, in its order.
    std::vector<core::image::RgbaImage> overlays;
};

// Fails with `InvalidRequest` "empty upload", "truncated export plan", "export plan: {}" (the JSON
// reader's text), "too many composition items", "missing overlay pixels", "unexpected bytes after
// the overlays", or `InvalidImage` "{}x{} does not match {} bytes" for an empty overlay.
core::Result<ExportUpload> read(std::span<const std::uint8_t> body);

}  // namespace pimo_capture_lib::video_editor::upload
