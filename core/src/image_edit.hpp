// What a page sends in front of the pixels of a capture it uploads (the part of the display image
// it shows, its logical size and its annotations), and the checks that guard such uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/json/raw.hpp"

namespace pimo_capture_core::image_edit {

// The annotation document's limits, and the document without annotations.
inline constexpr std::size_t kMaxEditBytes = 8'388'608;
inline constexpr std::size_t kMaxAnnotations = 10'000;
inline constexpr std::string_view kEmptyEdit = R"({"version":1,"annotations":[]})";

// A rectangle of the source image, in pixels.
struct PixelArea {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelArea&) const = default;
};

struct ImageCaptureMetadata {
    // The part of the captured display image that the edited capture shows; its width and height
    // are the size in pixels of the image that follows, if any.
    PixelArea source_area;
    // The capture's size in logical points.
    double logical_width = 0;
    double logical_height = 0;
    /// Versioned annotation document, shared by capture and the image editor.
    json::RawJson edit;

    // Nothing, or `Error::InvalidRequest` "Invalid image project metadata" unless both logical
    // sides are finite, above 0 and at most 32,768, and the annotation document is at most 8 MiB.
    Result<void> validate() const;

    bool operator==(const ImageCaptureMetadata&) const = default;
};

// JSON forms: camelCase keys ("sourceArea", "logicalWidth"); both have typed descriptions.
void json_form(json::Record<PixelArea>& form);
void json_form(json::Record<ImageCaptureMetadata>& form);

// Accepts the size of what the image editor rendered for a capture, which may carry a margin of
// nearly equal width and height, up to 512 logical points (plus 2 pixels) at the capture's scale;
// otherwise `Error::InvalidRequest` "Invalid image output size".
Result<void> check_output_size(std::uint32_t capture_width, std::uint32_t capture_height,
                               std::uint32_t output_width, std::uint32_t output_height,
                               double logical_width);

// The checks of an annotation document, wherever one arrives (an upload, a stored project):
// "Image edit too large", the JSON reader's text, or "Unsupported image edit" unless it is an
// object with "version" the whole number 1 and "annotations" an array of at most 10,000 items,
// neither key given twice.
Result<void> validate_edit(std::string_view edit);
// The same checks of a document already parsed.
Result<void> validate_edit(json::Node edit);

// Whether the document's "annotations" is an empty array (one that does not read has some).
bool has_no_annotations(std::string_view edit);

}  // namespace pimo_capture_core::image_edit
