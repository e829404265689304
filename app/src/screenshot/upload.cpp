/*
 * Turns a framed upload body into validated metadata and, if pixels follow, an image. The checks
 * run from cheap to costly: the frame, the JSON, the metadata, the edit, then the pixel count
 * against the source area. Only then is the body's own buffer cut down to the pixels and handed to
 * the image.
 */
#include "app/src/screenshot/upload.hpp"

#include <fmt/format.h>

#include "app/src/ipc/scheme.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::screenshot::upload {

namespace json = pimo_capture_core::json;
using core::Error;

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
    // Walks the tree parsed above, so the edit is checked in place without a second parse.
    for (auto member : document->root().members()) {
        if (member.key.string() != "edit")
            continue;
        if (auto edit = core::image_edit::validate_edit(member.value); !edit)
            return std::unexpected(std::move(edit.error()));
    }

    CaptureUpload upload{std::nullopt, std::move(*metadata)};
    const std::uint64_t pixel_bytes = frame->blocks.size();
    // No pixels is valid: the caller then uses the frozen frame's crop.
    if (pixel_bytes == 0)
        return upload;
    const auto width = upload.metadata.source_area.width;
    const auto height = upload.metadata.source_area.height;
    // W × H fits 64 bits; × 4 might not, so the count is compared a quarter at a time.
    const std::uint64_t area = std::uint64_t{width} * height;
    if (pixel_bytes % 4 != 0 || pixel_bytes / 4 != area)
        return std::unexpected(Error::invalid_image(
            fmt::format("{}x{} does not match {} bytes", width, height, pixel_bytes)));
    // The pixels are the body's tail; erasing what precedes them shifts them to the front without
    // allocating a second buffer.
    body.erase(body.begin(), body.end() - static_cast<std::ptrdiff_t>(pixel_bytes));
    auto image = core::image::RgbaImage::create(width, height, std::move(body));
    if (!image)
        return std::unexpected(std::move(image.error()));
    upload.image = std::move(*image);
    return upload;
}

}  // namespace pimo_capture_lib::screenshot::upload
