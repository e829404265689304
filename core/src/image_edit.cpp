/*
 * Describes the upload records to the JSON engine and checks uploads against fixed limits.
 * Metadata validation looks only at the byte count of the annotation text; its structure is judged
 * by the two validate_edit overloads, the text one parsing and handing its root to the node one.
 * That check and has_no_annotations both collect the two keys they need through one scan of the
 * root object. Failed checks come back as invalid-request errors, and no state is kept between
 * calls.
 */
#include "core/src/image_edit.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/src/json.hpp"

namespace pimo_capture_core::image_edit {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::image_edit";
constexpr double kMaxLogicalSide = 32768;
constexpr double kMaxMarginPoints = 512;
// Used twice: as rounding room on top of the margin bound, and as the largest difference allowed
// between the width and height margins.
constexpr std::int64_t kMarginSlackPixels = 2;

bool is_logical_side(double value) {
    return std::isfinite(value) && value > 0 && value <= kMaxLogicalSide;
}

// An unset slot means the key was absent; a key given as null still fills its slot and is left to
// the callers' kind checks.
struct EditShape {
    std::optional<json::Node> version;
    std::optional<json::Node> annotations;
    bool repeated = false;
};

// Callers make sure that the root is an object first. Keys other than the two are skipped, so
// extra members don't make a document unsupported.
EditShape shape_of(json::Node root) {
    EditShape shape;
    for (auto member : root.members()) {
        auto key = member.key.string();
        auto* slot = key == "version"       ? &shape.version
                     : key == "annotations" ? &shape.annotations
                                            : nullptr;
        if (!slot)
            continue;
        // Has to come before the assignment, or the first occurrence would already count as a
        // repeat. The later value replaces the earlier one.
        shape.repeated = shape.repeated || slot->has_value();
        *slot = member.value;
    }
    return shape;
}

}  // namespace

void json_form(json::Record<PixelArea>& form) {
    form.type("PixelArea", kModule);
    form.field("x", &PixelArea::x);
    form.field("y", &PixelArea::y);
    form.field("width", &PixelArea::width);
    form.field("height", &PixelArea::height);
}

void json_form(json::Record<ImageCaptureMetadata>& form) {
    form.type("ImageCaptureMetadata", kModule);
    form.field("source_area", &ImageCaptureMetadata::source_area);
    form.field("logical_width", &ImageCaptureMetadata::logical_width);
    form.field("logical_height", &ImageCaptureMetadata::logical_height);
    form.field("edit", &ImageCaptureMetadata::edit)
        .doc("Versioned annotation document, shared by capture and the image editor.");
}

Result<void> ImageCaptureMetadata::validate() const {
    if (!is_logical_side(logical_width) || !is_logical_side(logical_height) ||
        edit.text.size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Invalid image project metadata"));
    return {};
}

Result<void> check_output_size(std::uint32_t capture_width, std::uint32_t capture_height,
                               std::uint32_t output_width, std::uint32_t output_height,
                               double logical_width) {
    const auto refused = [] {
        return std::unexpected(Error::invalid_request("Invalid image output size"));
    };
    // The width is a divisor below, so zero, negative, infinite and NaN values are turned away
    // first.
    if (!std::isfinite(logical_width) || !(logical_width > 0))
        return refused();
    if (output_width < capture_width || output_height < capture_height)
        return refused();
    // Widened to signed 64 bits so that the two margins can be subtracted from each other below
    // without wrapping.
    const std::int64_t extra_width = std::int64_t{output_width} - capture_width;
    const std::int64_t extra_height = std::int64_t{output_height} - capture_height;
    // Compared in floating point: a tiny logical width makes the bound huge or infinite, which
    // no integer conversion could hold; every 32-bit margin is exact as a double.
    const double bound =
        std::ceil(double(capture_width) / logical_width * kMaxMarginPoints) + kMarginSlackPixels;
    // For a capture 2000 pixels wide shown at 1000 points, the scale is 2 and the bound 2 × 512 +
    // 2 = 1026, so an output up to 3026 pixels wide passes.
    if (!(double(extra_width) <= bound))
        return refused();
    // The height margin has no bound of its own: it is held through the width margin. Margins of
    // 100 and 102 pass, 100 and 103 don't.
    if (std::llabs(extra_width - extra_height) > kMarginSlackPixels)
        return refused();
    return {};
}

// The length is tested before parsing, so an oversized text costs no parse.
Result<void> validate_edit(std::string_view edit) {
    if (edit.size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Image edit too large"));
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document)
        return std::unexpected(Error::invalid_request(document.error().text()));
    return validate_edit(document->root());
}

// Measures the node's own source text, so an edit nested in a larger document is held to the same
// limit as one that arrives alone.
Result<void> validate_edit(json::Node root) {
    if (root.source().size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Image edit too large"));
    const auto unsupported = [] {
        return std::unexpected(Error::invalid_request("Unsupported image edit"));
    };
    if (root.kind() != json::Kind::Object)
        return unsupported();
    auto shape = shape_of(root);
    // Both slots must be known to be filled before they are dereferenced below.
    if (shape.repeated || !shape.version || !shape.annotations)
        return unsupported();
    // The integer 1 only: 1.0 is a float.
    bool version_one =
        (shape.version->kind() == json::Kind::Unsigned && shape.version->unsigned_value() == 1) ||
        (shape.version->kind() == json::Kind::Signed && shape.version->signed_value() == 1);
    if (!version_one || shape.annotations->kind() != json::Kind::Array ||
        shape.annotations->size() > kMaxAnnotations)
        return unsupported();
    return {};
}

// Looks at neither the version nor repeated keys, so true doesn't mean that validate_edit would
// accept the text: {"annotations":[]} gives true here but is unsupported there.
bool has_no_annotations(std::string_view edit) {
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document || document->root().kind() != json::Kind::Object)
        return false;
    auto shape = shape_of(document->root());
    return shape.annotations && shape.annotations->kind() == json::Kind::Array &&
           shape.annotations->size() == 0;
}

}  // namespace pimo_capture_core::image_edit
