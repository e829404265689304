/*
 * Decodes an upload whose width and height the caller supplies, and checks the edit text inside
 * its metadata. `read_upload` takes the body apart by hand: a four-byte length, that many bytes of
 * JSON, then the pixels or nothing. `validate_edit` and `has_no_annotations` each parse the edit
 * text on their own and share `shape_of`, which picks out the two members they look at.
 */
#include "app/src/screenshot_upload.hpp"

#include <fmt/format.h>

#include "core/src/json.hpp"

namespace pimo_capture_lib::image_editor::capture {

namespace json = pimo_capture_core::json;
using core::Error;

namespace {

struct EditShape {
    std::optional<json::Node> version;
    std::optional<json::Node> annotations;
    bool repeated = false;
};

// Collects the two members in one pass and ignores other keys, so an edit may carry more than is
// checked here.
EditShape shape_of(json::Node root) {
    EditShape shape;
    for (auto member : root.members()) {
        auto key = member.key.string();
        auto* slot = key == "version"       ? &shape.version
                     : key == "annotations" ? &shape.annotations
                                            : nullptr;
        if (!slot)
            continue;
        // Tested before the slot is filled, otherwise the first occurrence would already count as
        // a repeat. With two `version` members the second finds the slot taken and sets the flag.
        shape.repeated = shape.repeated || slot->has_value();
        *slot = member.value;
    }
    return shape;
}

}  // namespace

core::Result<CaptureUpload> read_upload(std::vector<std::uint8_t> body, std::uint32_t width,
                                        std::uint32_t height) {
    if (body.size() < 4)
        return std::unexpected(Error::invalid_request("Missing image metadata"));
    // Little-endian, widened to 64 bits before shifting: the bytes 44, 1, 0, 0 give 44 + 256 =
    // 300.
    const std::uint64_t length = std::uint64_t{body[0]} | std::uint64_t{body[1]} << 8 |
                                 std::uint64_t{body[2]} << 16 | std::uint64_t{body[3]} << 24;
    // The subtraction cannot wrap, since a body under four bytes has already been refused. A
    // 10-byte body allows a length of at most 6.
    if (length > kMaxMetadataBytes || length > std::uint64_t{body.size()} - 4)
        return std::unexpected(Error::invalid_request("Invalid image metadata length"));
    // Views the body without copying, so it must be read before the erase further down.
    std::string_view text(reinterpret_cast<const char*>(body.data()) + 4, length);
    auto metadata = json::read<core::image_edit::ImageCaptureMetadata>(text);
    if (!metadata)
        return std::unexpected(Error::invalid_request(metadata.error().text()));
    if (auto valid = metadata->validate(width, height); !valid)
        return std::unexpected(std::move(valid.error()));
    if (auto edit = validate_edit(metadata->edit); !edit)
        return std::unexpected(std::move(edit.error()));

    CaptureUpload upload{std::nullopt, std::move(*metadata)};
    // A body of 328 bytes with 300 of metadata leaves 24, which fits a 2 x 3 image at four bytes a
    // pixel.
    const std::uint64_t pixel_bytes = std::uint64_t{body.size()} - 4 - length;
    if (pixel_bytes == 0)
        return upload;
    // W × H fits 64 bits; × 4 might not, so the count is compared a quarter at a time.
    const std::uint64_t area = std::uint64_t{width} * height;
    if (pixel_bytes % 4 != 0 || pixel_bytes / 4 != area)
        return std::unexpected(Error::invalid_image(
            fmt::format("{}x{} does not match {} bytes", width, height, pixel_bytes)));
    // Shifts the pixels to the front of the same buffer, which the image then takes over.
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(4 + length));
    auto image = core::image::RgbaImage::create(width, height, std::move(body));
    if (!image)
        return std::unexpected(std::move(image.error()));
    upload.image = std::move(*image);
    return upload;
}

core::Result<void> validate_edit(std::string_view edit) {
    // Checked before parsing, so an oversized edit costs no parse.
    if (edit.size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Image edit too large"));
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document)
        return std::unexpected(Error::invalid_request(document.error().text()));
    const auto unsupported = [] {
        return std::unexpected(Error::invalid_request("Unsupported image edit"));
    };
    auto root = document->root();
    if (root.kind() != json::Kind::Object)
        return unsupported();
    auto shape = shape_of(root);
    if (shape.repeated || !shape.version || !shape.annotations)
        return unsupported();
    // The reader may hold the number as unsigned or signed, so both kinds are accepted; a
    // `version` given as the string "1" is refused.
    bool version_one =
        (shape.version->kind() == json::Kind::Unsigned && shape.version->unsigned_value() == 1) ||
        (shape.version->kind() == json::Kind::Signed && shape.version->signed_value() == 1);
    if (!version_one || shape.annotations->kind() != json::Kind::Array ||
        shape.annotations->size() > kMaxAnnotations)
        return unsupported();
    return {};
}

// False also covers text that cannot be parsed, a root that is no object and missing annotations,
// so true means an array was found and is empty. The version is not looked at.
bool has_no_annotations(std::string_view edit) {
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document || document->root().kind() != json::Kind::Object)
        return false;
    auto shape = shape_of(document->root());
    return shape.annotations && shape.annotations->kind() == json::Kind::Array &&
           shape.annotations->size() == 0;
}

}  // namespace pimo_capture_lib::image_editor::capture
