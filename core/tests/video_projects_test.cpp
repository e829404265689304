/*
 * Checks that a Saved project keeps its value through writing and reading as JSON, and which paths
 * and numbers are refused.
 */
#include "core/src/video_projects.hpp"

#include <gtest/gtest.h>

#include "core/src/json.hpp"

namespace pimo_capture_core::video_projects {
namespace {

TEST(SavedVideoProject, WritesTheProjectFromItsParsedValue) {
    // 1 << 64 is 18446744073709551616, one more than 64 bits can hold, so the field must stay
    // wider than that.
    const Saved saved{"/v.mp4", 12, json::u128{1} << 64,
                      *json::Value::parse(R"({"b":1,"a":[2, 3]})")};
    // The project's keys come out sorted and without the space, since the parsed value is written,
    // not its source text.
    const std::string text =
        R"({"source":"/v.mp4","size":12,"modifiedMs":18446744073709551616,"project":{"a":[2,3],"b":1}})";
    EXPECT_EQ(json::write(saved), text);
    EXPECT_EQ(json::read<Saved>(text), saved);
    // The byte 0xff never occurs in UTF-8, so the path cannot become a JSON string.
    EXPECT_EQ(json::write(Saved{"/v\xff.mp4", 1, 1, {}}).error(), json::WriteError::invalid_path());
}

TEST(SavedVideoProject, ModifiedMsIsARunOfDigits) {
    struct Case {
        std::string modified;
        std::string error;
    };
    // Reading stops after the digits: "1.5" gives 1, then a dot where a comma or brace must
    // follow.
    const Case cases[] = {
        {"-1", "number out of range"},
        {"1.5", "expected `,` or `}`"},
        {"1e3", "expected `,` or `}`"},
        {"\"1\"", "invalid number"},
    };
    for (const auto& c : cases) {
        const std::string text =
            R"({"source":"/v","size":1,"modifiedMs":)" + c.modified + R"(,"project":null})";
        EXPECT_EQ(json::read<Saved>(text).error().message(), c.error) << c.modified;
    }
    EXPECT_EQ(json::read<Saved>(R"({"source":"/v","size":1,"modifiedMs":2})").error().message(),
              "missing field `project`");
}

}  // namespace
}  // namespace pimo_capture_core::video_projects
