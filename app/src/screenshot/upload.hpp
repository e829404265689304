// What the overlay page posts for a copy, save or share of a capture: a framed body of the
// metadata, then the rendered pixels of its source area or nothing; and the checks of the edit
// document the metadata carries. Every size is checked before any buffer is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/json/document.hpp"

namespace pimo_capture_lib::screenshot::upload {

namespace core = pimo_capture_core;

inline constexpr std::uint32_t kMaxMetadataBytes = 8'388'608;

struct CaptureUpload {
    // The pixels the page rendered, of the source area's size; none when it sent none.
    std::optional<core::image::RgbaImage> image;
    core::image_edit::ImageCaptureMetadata metadata;
};

// Decodes and validates an upload; its JSON, the edit included, is parsed once. The pixels stay
// in `body`'s buffer. Fails with "Missing image metadata", "Invalid image metadata length", the
// JSON reader's text, "Invalid image project metadata", the edit's refusal (see
// `core::image_edit::validate_edit`), or "{W}x{H} does not
// match {n} bytes" for the source area's W × H.
core::Result<CaptureUpload> read_upload(std::vector<std::uint8_t> body);

}  // namespace pimo_capture_lib::screenshot::upload
