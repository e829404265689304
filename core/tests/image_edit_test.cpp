/*
 * Checks the rules for an edited image: the metadata sent with it, the size it may be rendered at
 * and the annotation document. Tables run validate(), check_output_size() and validate_edit() on
 * values at and just past their limits. The metadata check looks only at the edit's length, while
 * validate_edit() also reads its content. The JSON tests then show that the edit travels inside
 * the metadata record as a JSON value and keeps its own text.
 */
#include "core/src/image_edit.hpp"

#include <limits>

#include "core/src/json.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_core::image_edit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ImageCaptureMetadata, ValidateChecksLogicalSidesAndEditLength) {
    const ImageCaptureMetadata good{{7, 9, 200, 100}, 100, 50, {"{\"version\":1}"}};
    struct Case {
        const char* name;
        ImageCaptureMetadata metadata;
        bool valid;
    };
    // Each case changes one field of a copy of the good record, so a refusal can only come from
    // that field.
    auto with = [&](auto change) {
        ImageCaptureMetadata m = good;
        change(m);
        return m;
    };
    // A logical side must be finite, above 0 and at most 32768; there is no other lower bound, so
    // 1e-300 passes. The edit may hold up to and including 8 MiB, 8,388,608 bytes. Its content is
    // not looked at here, which is why a run of x passes.
    const Case cases[] = {
        {"as sent", good, true},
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
        {"edit 8 MiB", with([](auto& m) { m.edit.text.assign(8 << 20, 'x'); }), true},
        {"edit past 8 MiB", with([](auto& m) { m.edit.text.assign((8 << 20) + 1, 'x'); }), false},
    };
    for (const auto& c : cases) {
        const auto result = c.metadata.validate();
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
    // Margins are output minus capture, and the two may differ by at most 2. Their bound is 512
    // points in pixels, plus 2: 100 pixels over 50 points give a scale of 2, so 1024 + 2 = 1026.
    // An output of 1126x1074 has margins 1026 and 1024 and passes; 1127x1075 has 1027 and 1025, an
    // allowed difference but one pixel past the bound.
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

TEST(ImageEdit, AcceptsVersionOneWithAtMostTenThousandAnnotations) {
    // Writes a document with the given number of empty objects in its list, so only the count can
    // decide; 10,000 is the last one accepted.
    auto annotations = [](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i)
            list += i ? ",{}" : "{}";
        return R"({"version":1,"annotations":)" + list + "]}";
    };
    auto padded = [](std::size_t size) {
        std::string text = R"({"version":1,"annotations":[],"pad":")";
        // The 2 leaves room for the closing quote and brace, so the text is exactly size bytes
        // long. A size smaller than the fixed parts would wrap the unsigned subtraction.
        text += std::string(size - text.size() - 2, 'x');
        return text + "\"}";
    };
    struct Case {
        std::string edit;
        std::string expected;
    };
    // Length is checked before content: 8,388,609 spaces are no JSON, yet the answer is that the
    // edit is too large. Otherwise version must be the integer 1, so 1.0 is refused, as is a
    // version given twice. Keys may come in any order, and unknown ones such as background are let
    // through.
    const Case cases[] = {
        {std::string(kEmptyEdit), "accepted"},
        {R"({"annotations":[{"kind":"arrow"}],"background":{"a":1},"version":1})", "accepted"},
        {annotations(10'000), "accepted"},
        {annotations(10'001), "invalid request: Unsupported image edit"},
        {R"({"version":1.0,"annotations":[]})", "invalid request: Unsupported image edit"},
        {R"({"version":2,"annotations":[]})", "invalid request: Unsupported image edit"},
        {R"({"version":1})", "invalid request: Unsupported image edit"},
        {R"({"version":1,"annotations":{}})", "invalid request: Unsupported image edit"},
        {R"({"version":1,"version":1,"annotations":[]})",
         "invalid request: Unsupported image edit"},
        {R"([1])", "invalid request: Unsupported image edit"},
        {std::string(8'388'609, ' '), "invalid request: Image edit too large"},
        {padded(kMaxEditBytes + 1), "invalid request: Image edit too large"},
        {R"({"annotations":[]})", "invalid request: Unsupported image edit"},
    };
    for (const auto& c : cases) {
        auto checked = validate_edit(c.edit);
        EXPECT_EQ(checked ? "accepted" : checked.error().display(), c.expected)
            << c.edit.substr(0, 60);
    }
    // Exactly 8 MiB is read (and here, being a valid document, accepted).
    std::string spaced(kEmptyEdit);
    // Fills up with spaces after the document, which the reader has to allow; the limit itself
    // still counts as inside.
    spaced.resize(8'388'608, ' ');
    EXPECT_TRUE(validate_edit(spaced));
    EXPECT_TRUE(validate_edit(padded(kMaxEditBytes)));
    EXPECT_FALSE(validate_edit("{").has_value());
    // Deep nesting is refused by the reader, not by the stack.
    EXPECT_FALSE(validate_edit(std::string(100'000, '[')).has_value());
}

// False does not prove that there are annotations: text that cannot be read and a document without
// the list give false too. Only true can be acted on.
TEST(ImageEdit, OnlyAnEmptyAnnotationListHasNoAnnotations) {
    EXPECT_TRUE(has_no_annotations(kEmptyEdit));
    EXPECT_FALSE(has_no_annotations(R"({"version":1,"annotations":[{}]})"));
    EXPECT_FALSE(has_no_annotations("{"));
    EXPECT_FALSE(has_no_annotations(R"({"version":1})"));
}

}  // namespace
}  // namespace pimo_capture_core::image_edit

namespace pimo_capture_core::image_edit {
namespace {

TEST(ImageEditJson, MetadataTravelsWithCamelCaseKeys) {
    const ImageCaptureMetadata metadata{
        {10, 20, 300, 200}, 150, 100.5, {R"({"items":[],"version":1})"}};
    // The edit is a JSON value in the record, kept as its own text.
    const std::string text =
        R"({"sourceArea":{"x":10,"y":20,"width":300,"height":200},"logicalWidth":150.0,)"
        R"("logicalHeight":100.5,"edit":{"items":[],"version":1}})";
    // The edit is written as a nested object, not as a quoted string, and a whole logical width
    // keeps its fraction: 150 becomes 150.0.
    EXPECT_EQ(json::write(metadata).value(), text);
    EXPECT_EQ(json::read<ImageCaptureMetadata>(text).value(), metadata);
    // Going through a json::Value must give the same record as reading the text, including the
    // exact text of the edit.
    EXPECT_EQ(json::from_value<ImageCaptureMetadata>(json::to_value(metadata).value()).value(),
              metadata);

    // As the page wrote it: key order and spacing kept for the stored document.
    const auto spaced = json::read<ImageCaptureMetadata>(
        R"({"sourceArea":{"x":0,"y":0,"width":1,"height":1},"logicalWidth":1,)"
        R"("logicalHeight":1,"edit": {"version":1, "annotations":[ ]} })");
    ASSERT_TRUE(spaced) << spaced.error().text();
    // The kept text runs from the opening to the closing brace: the space before the value is
    // dropped, those inside it stay.
    EXPECT_EQ(spaced->edit.text, R"({"version":1, "annotations":[ ]})");

    EXPECT_EQ(json::read<ImageCaptureMetadata>("7").error().message(),
              "invalid type: integer `7`, expected struct ImageCaptureMetadata");
    EXPECT_EQ(json::read<PixelArea>("null").error().message(),
              "invalid type: null, expected struct PixelArea");
    // A negative number is refused instead of wrapping round to a large u32.
    EXPECT_EQ(json::read<PixelArea>(R"({"x":-1,"y":0,"width":1,"height":1})").error().message(),
              "invalid value: integer `-1`, expected u32");
    // The C++ field name source_area is not accepted in place of sourceArea.
    EXPECT_FALSE(json::read<ImageCaptureMetadata>(R"({"source_area":{"x":0,"y":0,"width":1,)"
                                                  R"("height":1},"logicalWidth":1,)"
                                                  R"("logicalHeight":1,"edit":""})"));
}

TEST(ImageEditJson, TypedDescriptions) {
    const auto descriptions = json::describe_types<ImageCaptureMetadata>();
    const json::TypeDescription& metadata = *descriptions.find("ImageCaptureMetadata");
    EXPECT_EQ(metadata.module, "pimo_capture_core::image_edit");
    // The description keeps the style flag apart from the finished key, so both are checked:
    // fields[0] already carries the name as it appears in JSON.
    EXPECT_TRUE(metadata.camel_case);
    ASSERT_EQ(metadata.fields.size(), 4u);
    EXPECT_EQ(metadata.fields[0].key, "sourceArea");
    EXPECT_EQ(metadata.fields[0].type.name, "PixelArea");
    EXPECT_EQ(metadata.fields[1].type.name, "f64");
    EXPECT_EQ(metadata.fields[3].doc,
              "Versioned annotation document, shared by capture and the image editor.");
    const json::TypeDescription& area = *descriptions.find("PixelArea");
    ASSERT_EQ(area.fields.size(), 4u);
    // All four members are u32, the type behind the refusal of -1 above.
    for (const auto& field : area.fields)
        EXPECT_EQ(field.type.name, "u32") << field.name;
}

}  // namespace
}  // namespace pimo_capture_core::image_edit
