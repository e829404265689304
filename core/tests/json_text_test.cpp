// The parser and the free-form value: syntax errors with their positions, number kinds, escapes,
// key order and repeated keys, nesting.
#include <gtest/gtest.h>

#include <string>

#include "core/src/json.hpp"

namespace pimo_capture_core::json {
namespace {

TEST(JsonText, SyntaxErrorsNameTheFaultAndWhereItIs) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"[1,\n  x]", "expected value at line 2 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trUe", "expected ident at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto parsed = Value::parse(c.text);
        // The assertion leaves the test when a text parses after all, so the error below is read
        // only when there is one.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
}

// Compares the value and its kind for integers at both ends of the 64-bit ranges, for the first
// integers beyond them and for fractions.
TEST(JsonText, IntegersAndFractionsStayApart) {
    struct Case {
        std::string text;
        Value value;
    };
    // 18446744073709551615 is 2^64 - 1 and still an integer; one more is held as a double. Too
    // small and too large are treated differently: "1e-400" quietly becomes 0.0, while "1e400" in
    // the table above is an error.
    const Case cases[] = {
        {"0", Value(0)},
        {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"-1", Value(-1)},
        // Beyond 64 bits an integer is held as a fraction, as is negative zero.
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"-0", Value(-0.0)},
        {"1.0", Value(1.0)},
        {"1e3", Value(1000.0)},
        {"2.5E-3", Value(0.0025)},
        {"1e-400", Value(0.0)},
        {"0.1", Value(0.1)},
    };
    for (const auto& c : cases) {
        auto parsed = Value::parse(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.value) << c.text;
        // Checked apart from equality, so that "1.0" has to come back as a fraction whatever
        // equality makes of 1 against 1.0.
        EXPECT_EQ(parsed->kind(), c.value.kind()) << c.text;
    }
}

TEST(JsonText, StringsDecodeEveryEscape) {
    auto parsed = Value::parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")");
    ASSERT_TRUE(parsed) << parsed.error();
    // The length 23 is given because the text ends in a NUL byte, which would otherwise end the
    // literal one byte early.
    EXPECT_EQ(*parsed->as_string(),
              std::string("a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0", 23));
}

// The second "b" replaces the first one's value 1 outright, and the object inside it is sorted
// too, "y" before "z".
TEST(JsonText, ObjectsKeepKeysSortedAndTheLastOfARepeatedKey) {
    auto parsed = Value::parse(R"({"b":1,"a":[2, 3],"b":{"z":null,"y":true}})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(write(*parsed).value(), R"({"a":[2,3],"b":{"y":true,"z":null}})");
}

// The limit falls on the opening bracket: the 128th `[` is refused at its own column, before a
// closing bracket is seen.
TEST(JsonText, NestingDeeperThan127Fails) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(Value::parse(ok));
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    auto parsed = Value::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "recursion limit exceeded at line 1 column 128");
}

// Unlike Value, which sorts keys and drops repeats, Document gives the members as they stand in
// the text and can say where they are.
TEST(JsonText, DocumentKeepsMemberOrderRepeatedKeysAndPositions) {
    const std::string text = "{\"b\": 1,\n \"a\": \"x\\ny\", \"b\": [true]}";
    auto document = Document::parse(text);
    ASSERT_TRUE(document) << document.error();
    std::vector<std::string> keys;
    for (MemberNode member : document->root().members())
        keys.emplace_back(member.key.string());
    // Both "b" members are listed, in their places around "a".
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    auto second = ++document->root().members().begin();
    // The same value is read in two ways: string() gives the decoded text with a real newline,
    // source() the raw text with its quotes and its backslash.
    EXPECT_EQ((*second).value.string(), "x\ny");
    EXPECT_EQ((*second).value.source(), "\"x\\ny\"");
    EXPECT_EQ(document->position_at((*second).value.end_offset()), (Position{2, 12}));
}

}  // namespace
}  // namespace pimo_capture_core::json
