/*
 * Checks conversion between instants, zoned times and their text forms. Most expectations start
 * from one fixed instant, so the expected texts differ just by zone offset and added fraction. The
 * tests cover formatting, reading back, refusing malformed text, and finding the local zone. The
 * last one changes the `TZ` variable of the whole process and restores it at the end.
 */
#include "core/src/time.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/tests/support/manual_clock.hpp"

namespace pimo_capture_core::time {
namespace {

using namespace std::chrono;

// 13:05:09 UTC on a date when Berlin is still on winter time, hence 14:05:09 at +01:00 below.
const SysTime kInstant = sys_days(2025y / March / 7) + 13h + 5min + 9s;

TEST(ZonedTime, KeepsTheCivilTimeAndOffsetOfItsZone) {
    const auto berlin = in_zone(kInstant, "Europe/Berlin");
    ASSERT_TRUE(berlin.has_value());
    EXPECT_EQ(berlin->civil(), (Civil{2025, 3, 7, 14, 5, 9, 0}));
    EXPECT_EQ(format_rfc9557(*berlin), "2025-03-07T14:05:09+01:00[Europe/Berlin]");

    // Same zone in summer: 12:00 UTC becomes 14:00 at +02:00, so the offset must come from the
    // date and not from the zone alone.
    const auto summer = in_zone(sys_days(2025y / July / 1) + 12h, "Europe/Berlin");
    EXPECT_EQ(format_rfc9557(*summer), "2025-07-01T14:00:00+02:00[Europe/Berlin]");
    const auto kolkata = in_zone(kInstant + 123ms, "Asia/Kolkata");
    EXPECT_EQ(format_rfc9557(*kolkata), "2025-03-07T18:35:09.123+05:30[Asia/Kolkata]");
    // A negative offset with a half hour: 13:05:09 less 3:30 is 09:35:09. One microsecond needs
    // six fraction digits, where the 123 ms above needed three.
    const auto west = in_zone(kInstant + 1us, "America/St_Johns");
    EXPECT_EQ(format_rfc9557(*west), "2025-03-07T09:35:09.000001-03:30[America/St_Johns]");

    EXPECT_EQ(in_zone(kInstant, "Mars/Olympus").error(), "unknown time zone Mars/Olympus");
}

TEST(ZonedTime, ReadsBackWhatItWritesAndWhatRfc9557Allows) {
    for (const char* zone : {"Europe/Berlin", "Asia/Kolkata", "UTC", "America/St_Johns"}) {
        // No fraction, then milliseconds, microseconds and nanoseconds, so that each printed
        // precision is read back without loss.
        for (nanoseconds fraction : {nanoseconds(0), nanoseconds(5ms), nanoseconds(250us), 7ns}) {
            const ZonedTime written = *in_zone(kInstant + fraction, zone);
            EXPECT_EQ(parse_rfc9557(format_rfc9557(written)), written) << zone;
        }
    }
    struct Case {
        const char* text;
        SysTime instant;
        seconds offset;
        const char* zone;
    };
    // In order: a `!` flag and a calendar tag that leave no trace in the result, a lowercase `t`
    // with `Z`, a space as separator, and an offset in the brackets. Without a named zone, the
    // offset itself becomes the zone name, and `Z` becomes "+00:00".
    const Case cases[] = {
        {"2025-03-07T14:05:09+01:00[!Europe/Berlin][u-ca=iso8601]", kInstant, 1h, "Europe/Berlin"},
        {"2025-03-07t13:05:09.5Z", kInstant + 500ms, 0s, "+00:00"},
        {"2025-03-07 08:05:09-05:00", kInstant, -5h, "-05:00"},
        {"2025-03-07T18:35:09+05:30[+05:30]", kInstant, 5h + 30min, "+05:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rfc9557(c.text), (ZonedTime{c.instant, c.offset, c.zone}));
    }
}

TEST(ZonedTime, RefusesWhatIsNotADateAndTime) {
    // Each text has one defect, such as 29 February in a year that is not a leap year, hour 24, a
    // missing offset, ten fraction digits, an unclosed bracket, a second zone or a trailing space.
    for (const char* text : {
             "",
             "2025-03-07",
             "2025-02-29T10:00:00Z",
             "2025-03-07T24:00:00Z",
             "2025-03-07T14:05:09",
             "2025-03-07T14:05:09.Z",
             "2025-03-07T14:05:09.1234567890Z",
             "2025-03-07T14:05:09+1:00",
             "2025-03-07T14:05:09+01:00[Europe/Berlin",
             "2025-03-07T14:05:09+01:00[../etc]",
             "2025-03-07T14:05:09+01:00[Europe/Berlin][Asia/Tokyo]",
             "2025-03-07T14:05:09+01:00 ",
         }) {
        EXPECT_FALSE(parse_rfc9557(text).has_value()) << text;
    }
}

TEST(ZonedTime, Rfc3339TextInUtc) {
    EXPECT_EQ(format_rfc3339_utc(kInstant), "2025-03-07T13:05:09Z");
    // The fraction keeps its leading zero: 42 ms is .042, not .42.
    EXPECT_EQ(format_rfc3339_utc(kInstant + 42ms), "2025-03-07T13:05:09.042Z");
    EXPECT_EQ(parse_rfc3339("2025-03-07T14:05:09+01:00"), kInstant);
}

TEST(LocalZone, FollowsTzAndFallsBackToTheSystemZone) {
    const char* saved = std::getenv("TZ");
    // Copied because `setenv` may invalidate the pointer from `getenv`. Afterwards `saved` only
    // tells whether the variable was set at all.
    const std::string before = saved ? saved : "";
    // The leading colon is part of the `TZ` syntax and must not appear in the zone name.
    setenv("TZ", ":Asia/Kolkata", 1);
    EXPECT_EQ(local_zone_name(), "Asia/Kolkata");
    test_support::ManualClock clock(kInstant);
    clock.advance(1s);
    EXPECT_EQ(format_rfc9557(local_now(clock)), "2025-03-07T18:35:10+05:30[Asia/Kolkata]");

    setenv("TZ", "not a zone", 1);
    // The fallback depends on the machine, so the test asks only that it is not empty and that
    // `local` uses the same zone.
    const std::string fallback = local_zone_name();
    EXPECT_FALSE(fallback.empty());
    EXPECT_EQ(local(kInstant).zone, fallback);
    // Later tests in this process must see the original value, and an unset variable differs from
    // an empty one. The checks above are all `EXPECT`, so a failed one does not skip this step.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
}

}  // namespace
}  // namespace pimo_capture_core::time
