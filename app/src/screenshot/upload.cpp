#include "app/src/screenshot/upload.hpp"

#include <fmt/format.h>

#include "app/src/ipc/scheme.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::screenshot::upload {

namespace json = pimo_capture_core::json;
using core::Error;

namespace {

struct EditShape {
    std::optional<json::Node> version;
    std::optional<json::Node> annotations;
    bool repeated = false;
};

EditShape shape_of(json::Node root) {
    EditShape shape;
    for (auto member : root.members()) {
        auto key = member.key.string();
        auto* slot = key == "version"       ? &shape.version
                     : key == "annotations" ? &shape.annotations
                                            : nullptr;
        if (!slot)
            continue;
        shape.repeated = shape.repeated || slot->has_value();
        *slot = member.value;
    }
    return shape;
}

}  // namespace

core::Result<CaptureUpload> read_upload(std::vector<std::uint8_t> body) {
    namespace scheme = ipc::scheme;
    auto frame = scheme::read_frame(body, kMaxMetadataBytes);
    if (!frame)
        return std::unexpected(Error::invalid_request(frame.error() == scheme::FrameFault::Missing
                                                          ? "Missing image metadata"
                                                          : "Invalid image metadata length"));
    auto document = json::Document::parse(frame->json, {.max_depth = json::kMaxDepth});
    if (!document)
        return std::unexpected(Error::invalid_request(document.error().text()));
    auto metadata = json::read_node<core::image_edit::ImageCaptureMetadata>(
        document->root(), *document, json::Source::Text);
    if (!metadata)
        return std::unexpected(Error::invalid_request(metadata.error().text()));
    if (auto valid = metadata->validate(); !valid)
        return std::unexpected(std::move(valid.error()));
    for (auto member : document->root().members()) {
        if (member.key.string() != "edit")
            continue;
        if (auto edit = validate_edit(member.value); !edit)
            return std::unexpected(std::move(edit.error()));
    }

    CaptureUpload upload{std::nullopt, std::move(*metadata)};
    const std::uint64_t pixel_bytes = frame->blocks.size();
    if (pixel_bytes == 0)
        return upload;
    const auto width = upload.metadata.source_area.width;
    const auto height = upload.metadata.source_area.height;
    // W × H fits 64 bits; × 4 might not, so the count is compared a quarter at a time.
    const std::uint64_t area = std::uint64_t{width} * height;
    if (pixel_bytes % 4 != 0 || pixel_bytes / 4 != area)
        return std::unexpected(Error::invalid_image(
            fmt::format("{}x{} does not match {} bytes", width, height, pixel_bytes)));
    body.erase(body.begin(), body.end() - static_cast<std::ptrdiff_t>(pixel_bytes));
    auto image = core::image::RgbaImage::create(width, height, std::move(body));
    if (!image)
        return std::unexpected(std::move(image.error()));
    upload.image = std::move(*image);
    return upload;
}

core::Result<void> validate_edit(std::string_view edit) {
    if (edit.size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Image edit too large"));
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document)
        return std::unexpected(Error::invalid_request(document.error().text()));
    return validate_edit(document->root());
}

core::Result<void> validate_edit(json::Node root) {
    if (root.source().size() > kMaxEditBytes)
        return std::unexpected(Error::invalid_request("Image edit too large"));
    const auto unsupported = [] {
        return std::unexpected(Error::invalid_request("Unsupported image edit"));
    };
    if (root.kind() != json::Kind::Object)
        return unsupported();
    auto shape = shape_of(root);
    if (shape.repeated || !shape.version || !shape.annotations)
        return unsupported();
    bool version_one =
        (shape.version->kind() == json::Kind::Unsigned && shape.version->unsigned_value() == 1) ||
        (shape.version->kind() == json::Kind::Signed && shape.version->signed_value() == 1);
    if (!version_one || shape.annotations->kind() != json::Kind::Array ||
        shape.annotations->size() > kMaxAnnotations)
        return unsupported();
    return {};
}

bool has_no_annotations(std::string_view edit) {
    auto document = json::Document::parse(edit, {.max_depth = json::kMaxDepth});
    if (!document || document->root().kind() != json::Kind::Object)
        return false;
    auto shape = shape_of(document->root());
    return shape.annotations && shape.annotations->kind() == json::Kind::Array &&
           shape.annotations->size() == 0;
}

}  // namespace pimo_capture_lib::screenshot::upload
