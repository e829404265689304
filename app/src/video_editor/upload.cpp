/*
 * Decodes an export request and its overlay images from one byte body. The frame gives the JSON
 * plan and the remaining bytes, and the loop cuts one image per overlay off the front of those
 * bytes, so the plan's order decides which pixels belong where. The first fault ends the read with
 * an error.
 */
#include "app/src/video_editor/upload.hpp"

#include <string>
#include <string_view>

#include "app/src/ipc/scheme.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::video_editor::upload {

namespace {

namespace json = pimo_capture_core::json;
using core::Error;

std::unexpected<Error> refuse(std::string text) {
    return std::unexpected(Error::invalid_request(std::move(text)));
}

}  // namespace

core::Result<ExportUpload> read(std::span<const std::uint8_t> body) {
    namespace scheme = ipc::scheme;
    auto frame = scheme::read_frame(body, kMaxRequestBytes);
    // Tested first, since the next condition also catches a missing frame and would give it the
    // other message.
    if (!frame && frame.error() == scheme::FrameFault::Missing)
        return refuse("empty upload");
    if (!frame || body.size() > kMaxUploadBytes)
        return refuse("truncated export plan");

    auto request = json::read<core::video_edit::plan::VideoExportRequest>(frame->json);
    if (!request)
        return refuse("export plan: " + request.error().text());
    // This reference looks into the request that is moved away below; later code reads
    // upload.request instead.
    const auto& plan = request->plan;
    if (plan.overlays.size() > kMaxOverlays || plan.segments.size() > kMaxSegments)
        return refuse("too many composition items");

    ExportUpload upload{.request = std::move(*request), .overlays = {}};
    upload.overlays.reserve(upload.request.plan.overlays.size());
    auto rest = frame->blocks;
    for (const auto& overlay : upload.request.plan.overlays) {
        std::uint64_t pixels = 0;
        std::uint64_t bytes = 0;
        // A 2 by 2 overlay takes 16 bytes. With 20 left, 4 remain for the next overlay, or are
        // refused after the last one.
        if (__builtin_mul_overflow(std::uint64_t{overlay.width}, overlay.height, &pixels) ||
            __builtin_mul_overflow(pixels, 4, &bytes) || rest.size() < bytes)
            return refuse("missing overlay pixels");
        auto image = core::image::RgbaImage::create(
            overlay.width, overlay.height,
            std::vector<std::uint8_t>(rest.begin(),
                                      rest.begin() + static_cast<std::ptrdiff_t>(bytes)));
        if (!image)
            return std::unexpected(std::move(image.error()));
        upload.overlays.push_back(std::move(*image));
        rest = rest.subspan(bytes);
    }
    if (!rest.empty())
        return refuse("unexpected bytes after the overlays");
    return upload;
}

}  // namespace pimo_capture_lib::video_editor::upload
