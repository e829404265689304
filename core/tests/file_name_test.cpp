/*
 * Checks how a file name pattern turns into a file name. render() fills in the placeholders from a
 * zoned time and an app name, cleans the result and returns either a name or a PatternError.
 * render_or_default() builds on it: an error becomes a logged warning and the default pattern's
 * name. Most rows use one fixed moment in Berlin, so the expected dates and times are literal
 * text.
 */
#include "core/src/file_name.hpp"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/log.hpp"

namespace pimo_capture_core::file_name {
namespace {

using namespace std::chrono;

// 7 March 2025, 14:05:09 on the wall clock in Berlin.
time::ZonedTime berlin() {
    // The sum is a UTC instant: 13:05:09 UTC is 14:05:09 in Berlin, which is one hour ahead in
    // early March. The dereference needs the zone lookup to succeed.
    return *time::in_zone(sys_days(2025y / March / 7) + 13h + 5min + 9s, "Europe/Berlin");
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(FileNamePattern, RendersAndCleansOrSaysWhy) {
    const auto empty = std::unexpected(PatternError::empty_name());
    const auto unknown = [](std::string name) {
        return std::unexpected(PatternError::unknown_placeholder(std::move(name)));
    };
    struct Case {
        std::string pattern;
        std::optional<std::string> app;
        std::expected<std::string, PatternError> expected;
    };
    // Braces have no escape: in "{{date}}" the name runs from the first { to the next }, giving
    // "{date". Errors are met from left to right, so "{foo} {date" reports foo and not the open
    // brace. The limit is 200 bytes, not characters: "a" and 100 two-byte letters make 201 bytes,
    // and cutting at 200 would split the last letter, so 199 remain. A space laid bare by the cut
    // is trimmed, a full stop there stays.
    const Case cases[] = {
        {std::string(kDefaultPattern), "Safari", "Pimo Capture 2025-03-07 at 14.05.09"},
        {"{app} {date}", "Safari", "Safari 2025-03-07"},
        {"{app} {date}", std::nullopt, "Screen 2025-03-07"},
        {"{app}", "", empty},
        {"Shot}", "Safari", "Shot}"},
        {"{{date}}", "Safari", unknown("{date")},
        {"{Date}", "Safari", unknown("Date")},
        {"{}", "Safari", unknown("")},
        {"{ date }", "Safari", unknown(" date ")},
        {"{foo} {date", "Safari", unknown("foo")},
        {"{date} {foo", "Safari", std::unexpected(PatternError::unclosed_brace())},
        // Inserted values are cleaned but never scanned for placeholders.
        {"{app}", "A/B: C?", "A-B- C-"},
        {"{app}", "{date} <x|y> \"z\" *\\", "{date} -x-y- -z- --"},
        {"a\nb\u0085c\x7f", "Safari", "a b c"},
        {"{app}", "bad \xff byte", "bad \uFFFD byte"},
        {"..hidden", "Safari", "hidden"},
        {"  name . .. . ", "Safari", "name"},
        {"...", "Safari", empty},
        {"   ", "Safari", empty},
        {". . .", "Safari", empty},
        // Cleaning leaves "." or ".." here (non-breaking and em spaces are trimmed after the
        // full stops go); joined under the folder they would name a folder.
        {"{app}", ".\u2003..\u00a0.", empty},
        {"{app}", ".\u2003.\u00a0.", empty},
        {repeat("a", 250), "Safari", repeat("a", 200)},
        {"a" + repeat("\u00e9", 100), "Safari", "a" + repeat("\u00e9", 99)},
        {repeat("a", 199) + " b", "Safari", repeat("a", 199)},
        {repeat("a", 199) + ".b", "Safari", repeat("a", 199) + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " with " + c.app.value_or("no app"));
        EXPECT_EQ(render(c.pattern, berlin(), c.app), c.expected);
    }
}

TEST(FileNamePattern, ErrorTexts) {
    EXPECT_EQ(PatternError::unknown_placeholder("Date").display(),
              "unknown placeholder {Date}; use {date}, {time} or {app}");
    EXPECT_EQ(PatternError::unclosed_brace().display(), "a { is not closed");
    EXPECT_EQ(PatternError::empty_name().display(), "the file name would be empty");
}

TEST(FileNamePattern, KeepsTheCivilTimeOfTheCaptureZone) {
    // 08:35:09 UTC is 14:05:09 in India (+05:30); 20:00 UTC is already the next day there.
    const auto kolkata =
        time::in_zone(sys_days(2025y / March / 7) + 8h + 35min + 9s, "Asia/Kolkata");
    ASSERT_TRUE(kolkata.has_value());
    EXPECT_EQ(render(kDefaultPattern, *kolkata, std::nullopt),
              "Pimo Capture 2025-03-07 at 14.05.09");
    const auto evening = time::in_zone(sys_days(2025y / March / 6) + 20h, "Asia/Kolkata");
    EXPECT_EQ(render("{date} {time}", *evening, std::nullopt), "2025-03-07 01.30.00");
}

TEST(FileNamePattern, RenderOrDefaultFallsBackWithAWarning) {
    log::Capture log;
    EXPECT_EQ(render_or_default("{app}", berlin(), "Safari"), "Safari");
    EXPECT_EQ(render_or_default("{oops}", berlin(), "Safari"),
              "Pimo Capture 2025-03-07 at 14.05.09");
    // A valid pattern can fall back too: cleaning the app name ".." leaves nothing.
    EXPECT_EQ(render_or_default("{app}", berlin(), ".."), "Pimo Capture 2025-03-07 at 14.05.09");
    // Two records for three calls, in call order: the first call succeeded and logged nothing.
    EXPECT_EQ(log.records(),
              (std::vector<log::Record>{
                  {log::Level::Warn, "pimo_capture_core::file_name",
                   "file name pattern rejected (unknown placeholder {oops}; use {date}, {time} or "
                   "{app}); using the default"},
                  {log::Level::Warn, "pimo_capture_core::file_name",
                   "file name pattern rejected (the file name would be empty); using the default"},
              }));
}

}  // namespace
}  // namespace pimo_capture_core::file_name
