// The image editor page's output sizes, from the fixture its own tests read, pass the core's check:
// the page and the core agree on what a framed image may measure.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/src/image_edit.hpp"
#include "core/src/json/value.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_core::image_edit {
namespace {

std::string read_fixture() {
    std::ifstream file(PIMO_IMAGE_OUTPUT_SIZES);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::uint32_t whole(const json::Value& row, std::string_view key) {
    const auto* value = row.find(key);
    EXPECT_TRUE(value && value->as_unsigned()) << key;
    return value && value->as_unsigned() ? static_cast<std::uint32_t>(*value->as_unsigned()) : 0;
}

TEST(ImageOutputSizes, EveryRowOfThePagesFixtureIsAccepted) {
    const auto document = json::Value::parse(read_fixture());
    ASSERT_TRUE(document.has_value()) << PIMO_IMAGE_OUTPUT_SIZES;
    const auto* rows = document->find("rows") ? document->find("rows")->as_array() : nullptr;
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->size(), 8u);
    for (const auto& row : *rows) {
        const auto* name = row.find("name")->as_string();
        SCOPED_TRACE(name ? *name : "?");
        const auto* output = row.find("output");
        ASSERT_NE(output, nullptr);
        const auto logical_width = row.find("logicalWidth")->as_number();
        ASSERT_TRUE(logical_width.has_value());
        const auto result =
            check_output_size(whole(row, "width"), whole(row, "height"), whole(*output, "width"),
                              whole(*output, "height"), *logical_width);
        EXPECT_TRUE(result.has_value());
    }
}

}  // namespace
}  // namespace pimo_capture_core::image_edit
