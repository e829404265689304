/*
 * Checks in one table that a `%` with two hex digits becomes its byte, while `+` and broken
 * escapes stay as they are.
 */
#include "core/src/percent.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_core::percent {
namespace {

TEST(PercentDecode, DecodesValidEscapesAndKeepsEverythingElse) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    };
    // Decoding is a single pass: in "%2541" the `%25` becomes `%`, and the "%41" this leaves is
    // not decoded again.
    const Case cases[] = {
        {"a%20b", "a b"},
        {"%2f%2F", "//"},
        {"%E2%82%AC", "\xE2\x82\xAC"},
        {"%00", std::string_view("\0", 1)},
        {"a+b%2B", "a+b+"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace pimo_capture_core::percent
