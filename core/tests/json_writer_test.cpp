// The two layouts, string escaping, number texts and the path rule.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "core/src/json.hpp"

namespace pimo_capture_core::json {
namespace {

// For values that must be writable. The test of paths that cannot be written calls write itself
// and looks at the error.
std::string written(const Value& value, Layout layout = Layout::Compact) {
    return write(value, layout).value();
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string text;
        std::string json;
    };
    // Replacement goes byte by byte: the three bytes ED A0 80, an encoded surrogate, give three
    // U+FFFD, and a lone C3 at the end gives one. The literals are split before "b" because
    // "\xffb" would be read as a single hex escape.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"/ \x7f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"/ \x7f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Bytes that are not UTF-8 cannot be sent as JSON text: each becomes U+FFFD.
        {"a\xff"
         "b\xc3",
         "\"a\xef\xbf\xbd"
         "b\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(Value(c.text)), c.json) << c.json;
}

// A double with a whole value keeps its ".0", so that 2.0 reads back as a fraction and not as the
// integer 2. 0.30000000000000004 needs its 17 digits, since the shorter 0.3 is a different double.
TEST(JsonWriter, NumbersAreTheShortestTextThatReadsBack) {
    struct Case {
        Value value;
        std::string json;
    };
    const Case cases[] = {
        {Value(0), "0"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(0.1), "0.1"},
        {Value(2.0), "2.0"},
        {Value(-0.0), "-0.0"},
        {Value(1e300), "1e+300"},
        {Value(5e-324), "5e-324"},
        {Value(0.30000000000000004), "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), c.json);
        EXPECT_EQ(Value::parse(c.json).value(), c.value) << c.json;
    }
}

// JSON has no text for NaN or the infinities. write gives null for them, and a Value built from
// one is already null.
TEST(JsonWriter, NonFiniteDoublesAndFloatsAreWrittenNull) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(write(d).value(), "null");
        EXPECT_EQ(write(static_cast<float>(d)).value(), "null");
        EXPECT_TRUE(Value(d).is_null());
    }
    // A float gets the shortest text that reads back as a float. Widened to double first, 0.1f
    // would come out as 0.10000000149011612.
    EXPECT_EQ(write(0.1f).value(), "0.1");
    EXPECT_EQ(write(16777216.0f).value(), "16777216.0");
}

TEST(JsonWriter, CompactLayoutHasNoWhitespace) {
    const Value value =
        Value::parse(R"( { "b" : [ 1 , { } , [ ] ] , "a" : { "c" : null } } )").value();
    EXPECT_EQ(written(value), R"({"a":{"c":null},"b":[1,{},[]]})");
}

// An empty list or object stays on one line as `[]` or `{}`, even when nested, and a lone value
// gets neither indent nor final newline. Keys come out sorted because the value was parsed into an
// Object first.
TEST(JsonWriter, IndentedLayoutPutsEveryMemberAndElementOnItsOwnLine) {
    const Value value =
        Value::parse(R"({"list":[1,{"x":true}],"empty":[],"none":{},"nested":{"deep":{"k":"v"}}})")
            .value();
    EXPECT_EQ(written(value, Layout::Indented),
              "{\n"
              "  \"empty\": [],\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": true\n"
              "    }\n"
              "  ],\n"
              "  \"nested\": {\n"
              "    \"deep\": {\n"
              "      \"k\": \"v\"\n"
              "    }\n"
              "  },\n"
              "  \"none\": {}\n"
              "}");
    EXPECT_EQ(written(Value(Object()), Layout::Indented), "{}");
    EXPECT_EQ(written(Value(3), Layout::Indented), "3");
}

// The options are independent of each other, and both are off by default.
TEST(JsonWriter, OptionsSpaceTheColonAndEscapeTheSolidus) {
    const Value value = Value::parse(R"({"a/b":["x/y"],"c":{"d":"/"}})").value();
    EXPECT_EQ(write(value, Layout::Indented, {.spaced_colon = true}).value(),
              "{\n"
              "  \"a/b\" : [\n"
              "    \"x/y\"\n"
              "  ],\n"
              "  \"c\" : {\n"
              "    \"d\" : \"/\"\n"
              "  }\n"
              "}");
    // The solidus is escaped in keys as well as in values.
    EXPECT_EQ(write(value, Layout::Compact, {.escape_solidus = true}).value(),
              R"({"a\/b":["x\/y"],"c":{"d":"\/"}})");
    // The compact layout has no spaces to add.
    EXPECT_EQ(write(value, Layout::Compact, {.spaced_colon = true}).value(), written(value));
}

// A string with bad bytes is repaired with U+FFFD, but a path is refused, since a repaired path
// would name a different file.
TEST(JsonWriter, APathThatIsNotUtf8FailsTheWholeWrite) {
    EXPECT_EQ(write(std::filesystem::path("/home/ana/caf\xc3\xa9.png")).value(),
              "\"/home/ana/caf\xc3\xa9.png\"");
    // One bad element fails the list, although "/ok" before it could be written.
    auto failed = write(std::vector<std::filesystem::path>{"/ok", "/bad\xff"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "path contains invalid UTF-8 characters");

    // On failure the caller's string keeps what it held, with no partial text added.
    std::string out = "kept";
    EXPECT_FALSE(write_to(out, std::filesystem::path("\xc3")));
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace pimo_capture_core::json
