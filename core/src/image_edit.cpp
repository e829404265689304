#include "core/src/image_edit.hpp"

#include <cmath>
#include <cstdlib>

#include "core/src/json.hpp"

namespace pimo_capture_core::image_edit {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::image_edit";
constexpr double kMaxLogicalSide = 32768;
constexpr std::size_t kMaxEditBytes = std::size_t{8} << 20;
constexpr double kMaxMarginPoints = 512;
constexpr std::int64_t kMarginSlackPixels = 2;

bool is_logical_side(double value) {
    return std::isfinite(value) && value > 0 && value <= kMaxLogicalSide;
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
    if (!std::isfinite(logical_width) || !(logical_width > 0))
        return refused();
    if (output_width < capture_width || output_height < capture_height)
        return refused();
    const std::int64_t extra_width = std::int64_t{output_width} - capture_width;
    const std::int64_t extra_height = std::int64_t{output_height} - capture_height;
    // Compared in floating point: a tiny logical width makes the bound huge or infinite, which
    // no integer conversion could hold; every 32-bit margin is exact as a double.
    const double bound =
        std::ceil(double(capture_width) / logical_width * kMaxMarginPoints) + kMarginSlackPixels;
    if (!(double(extra_width) <= bound))
        return refused();
    if (std::llabs(extra_width - extra_height) > kMarginSlackPixels)
        return refused();
    return {};
}

}  // namespace pimo_capture_core::image_edit
