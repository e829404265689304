#include "core/src/image_edit.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace pimo_capture_core::image_edit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ImageCaptureMetadata, ValidateChecksSizeLogicalSidesAndEditLength) {
    const ImageCaptureMetadata good{{7, 9, 200, 100}, 100, 50, "{\"version\":1}"};
    struct Case {
        const char* name;
        ImageCaptureMetadata metadata;
        bool valid;
    };
    auto with = [&](auto change) {
        ImageCaptureMetadata m = good;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"as sent", good, true},
        {"other width", with([](auto& m) { m.source_area.width = 199; }), false},
        {"other height", with([](auto& m) { m.source_area.height = 101; }), false},
        {"position ignored", with([](auto& m) { m.source_area.x = 1u << 31; }), true},
        {"width 0", with([](auto& m) { m.logical_width = 0; }), false},
        {"width negative", with([](auto& m) { m.logical_width = -5; }), false},
        {"width infinite", with([](auto& m) { m.logical_width = kInf; }), false},
        {"width NaN", with([](auto& m) { m.logical_width = kNaN; }), false},
        {"width 32768.5", with([](auto& m) { m.logical_width = 32768.5; }), false},
        {"width 32768", with([](auto& m) { m.logical_width = 32768; }), true},
        {"height tiny", with([](auto& m) { m.logical_height = 1e-300; }), true},
        {"height NaN", with([](auto& m) { m.logical_height = kNaN; }), false},
        {"height 32769", with([](auto& m) { m.logical_height = 32769; }), false},
        {"edit 8 MiB", with([](auto& m) { m.edit.assign(8 << 20, 'x'); }), true},
        {"edit past 8 MiB", with([](auto& m) { m.edit.assign((8 << 20) + 1, 'x'); }), false},
    };
    for (const auto& c : cases) {
        const auto result = c.metadata.validate(200, 100);
        EXPECT_EQ(result.has_value(), c.valid) << c.name;
        if (!result) {
            EXPECT_EQ(result.error(), Error::invalid_request("Invalid image project metadata"));
        }
    }
}

TEST(CheckOutputSize, AcceptsOnlyAnEvenMarginOfAtMost512Points) {
    struct Case {
        std::uint32_t capture_width, capture_height, output_width, output_height;
        double logical_width;
        bool accepted;
    };
    const Case cases[] = {
        {100, 50, 100, 50, 50, true},      // no margin
        {100, 50, 110, 61, 50, true},      // margins 10 and 11
        {100, 50, 110, 65, 50, false},     // margins differ by 5
        {100, 50, 99, 50, 50, false},      // narrower than the capture
        {100, 50, 100, 49, 50, false},     // lower than the capture
        {100, 50, 1126, 1074, 50, true},   // 512 points at 2 pixels per point, plus 2
        {100, 50, 1126, 1079, 50, false},  // margins differ by 3
        {100, 50, 1127, 1075, 50, false},
        {100, 50, 100, 50, 0, false},
        {100, 50, 100, 50, -1, false},
        {100, 50, 100, 50, kInf, false},
        {100, 50, 100, 50, kNaN, false},
        // A vanishing logical width makes the bound huge, not undefined.
        {100, 50, 0xFFFF'FFFFu, 0xFFFF'FFCDu, 1e-300, true},
        {100, 50, 0xFFFF'FFFFu, 0xFFFF'FFCDu, 5e-324, true},
        {0, 0, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 1e-300, false},  // 0 pixels wide: a bound of 2
        {0xFFFF'FFFFu, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 0xFFFF'FFFFu, 1e300, true},
    };
    for (const auto& c : cases) {
        const auto result = check_output_size(c.capture_width, c.capture_height, c.output_width,
                                              c.output_height, c.logical_width);
        EXPECT_EQ(result.has_value(), c.accepted)
            << c.capture_width << "x" << c.capture_height << " -> " << c.output_width << "x"
            << c.output_height << " at " << c.logical_width;
        if (!result) {
            EXPECT_EQ(result.error(), Error::invalid_request("Invalid image output size"));
        }
    }
}

}  // namespace
}  // namespace pimo_capture_core::image_edit
