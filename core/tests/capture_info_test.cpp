/*
 * Checks how a rectangle on screen is matched to a window, how the name of that window's
 * application is cleaned up, how the name and the capture time travel through JSON, and how step
 * timings reach the log. The window tests pass hand-built windows straight to the matching and
 * trimming functions. The timeline test drives a running timeline that the calls share, so what it
 * logs depends on the order of begin, mark, finish and abandon.
 */
#include "core/src/capture_info.hpp"

#include <chrono>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/capture/timeline.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_core::capture_info {
namespace {

using geometry::Rect;
using window::WindowId;
using window::WindowInfo;

WindowInfo at(std::uint32_t id, Rect bounds) {
    return WindowInfo{WindowId{id}, bounds, "App", ""};
}

TEST(WindowUnder, PrefersTheFrontWindowHoldingTheCentreElseTheLargestOverlap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Rect rect;
        std::vector<WindowInfo> windows;
        std::optional<std::uint32_t> expected;
    };
    // Windows are listed front to back. In the first case the centre is (50, 50): window 1
    // overlaps by 4900 but ends at x = 49, while window 2 overlaps by 100 and spans 45 to 55 on
    // both axes, so window 2 wins. In the third case neither holds the centre and the overlaps are
    // 100 against 800.
    const Case cases[] = {
        {"centre in a back window beats a bigger front overlap",
         {0, 0, 100, 100},
         {at(1, {0, 0, 49, 100}), at(2, {45, 45, 10, 10})},
         2},
        {"front-most of two holding the centre",
         {0, 0, 10, 10},
         {at(1, {0, 0, 20, 20}), at(2, {0, 0, 20, 20})},
         1},
        {"largest overlap when no window holds the centre",
         {0, 0, 100, 100},
         {at(1, {0, 0, 10, 10}), at(2, {80, 0, 20, 40})},
         2},
        {"equal overlaps: the front one",
         {0, 0, 100, 100},
         {at(1, {0, 0, 10, 10}), at(2, {90, 90, 10, 10})},
         1},
        {"centre on the left and top edges is inside", {0, 0, 20, 20}, {at(1, {10, 10, 5, 5})}, 1},
        {"centre on a right edge is outside, on a left edge inside",
         {0, 0, 20, 20},
         {at(1, {-10, 0, 20, 20}), at(2, {10, 0, 20, 20})},
         2},
        {"windows touching only along an edge never count",
         {0, 0, 20, 20},
         {at(1, {20, 0, 10, 20}), at(2, {0, 20, 20, 5})},
         std::nullopt},
        {"a window that is not a number never holds the centre",
         {0, 0, 10, 10},
         {at(1, {nan, 0, 20, 20}), at(2, {0, 0, 20, 20})},
         2},
        {"empty list", {0, 0, 10, 10}, {}, std::nullopt},
        {"zero-size rectangle in no window", {50, 50, 0, 0}, {at(1, {0, 0, 10, 10})}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowInfo* found = window_under(c.rect, c.windows);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // Stops the test here on a null result, because the next lines dereference it.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, WindowId{*c.expected});
        // The result points into the caller's vector, not at a copy, so it must not be used after
        // that vector changes or goes away.
        EXPECT_TRUE(found >= c.windows.data() && found < c.windows.data() + c.windows.size());
    }
}

TEST(CaptureInfoJson, WritesTheAppOrNullThenTheZonedTimeAndReadsItBack) {
    using namespace std::chrono;
    // The time is given in UTC. Berlin is one hour ahead on this date, before summer time starts,
    // so 13:05:09 is written as 14:05:09+01:00.
    const auto berlin =
        *time::in_zone(sys_days(2025y / March / 7) + 13h + 5min + 9s, "Europe/Berlin");
    const CaptureInfo none{std::nullopt, berlin};
    EXPECT_EQ(json::write(none),
              R"({"app":null,"capturedAt":"2025-03-07T14:05:09+01:00[Europe/Berlin]"})");
    const CaptureInfo safari{"Safari", berlin};
    EXPECT_EQ(json::read<CaptureInfo>(*json::write(safari)), safari);

    // Keys in any order, "app" may be missing, a sequence holds the fields in order.
    EXPECT_EQ(
        json::read<CaptureInfo>(R"({"capturedAt":"2025-03-07T14:05:09+01:00[Europe/Berlin]"})"),
        none);
    EXPECT_EQ(json::read<CaptureInfo>(R"(["Safari","2025-03-07T14:05:09+01:00[Europe/Berlin]"])"),
              safari);
    EXPECT_THAT(json::read<CaptureInfo>(R"({"app":"Safari"})").error().text(),
                ::testing::HasSubstr("missing field `capturedAt`"));
    EXPECT_THAT(json::read<CaptureInfo>("7").error().text(),
                ::testing::HasSubstr("struct CaptureInfo"));
    EXPECT_THAT(json::read<CaptureInfo>(R"({"capturedAt":"yesterday"})").error().text(),
                ::testing::HasSubstr("expected an RFC 9557 date and time"));
}

TEST(AppName, IsTrimmedOfUnicodeWhiteSpaceAndBlankMeansNone) {
    // White space goes from both ends, including the ideographic and no-break spaces and the
    // paragraph separator, but the space inside the name stays.
    WindowInfo window{WindowId{1}, {}, "\u3000\u00a0 Final Cut\u2029\t", ""};
    EXPECT_EQ(app_name_of(&window), "Final Cut");
    window.app_name = " \u2003\u0085 ";
    EXPECT_EQ(app_name_of(&window), std::nullopt);
    EXPECT_EQ(app_name_of(nullptr), std::nullopt);
    // A malformed byte is text, never white space.
    EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

constexpr std::string_view kTimeline = "pimo_capture_core::capture::timeline";

TEST(CaptureTimeline, WritesOneLineOfStepsInTenthsOfAMillisecond) {
    log::Capture log;
    // With no timeline running, mark and finish do nothing. The single line expected below would
    // fail if either wrote something.
    capture::timeline::mark("before any begin");
    capture::timeline::finish();
    capture::timeline::begin("screenshot");
    capture::timeline::mark("dropped");
    capture::timeline::begin("screenshot");  // replaces the running one, unwritten
    capture::timeline::mark("admitted");
    // A repeated step name is kept as a second entry and not merged with the first.
    capture::timeline::mark("admitted");
    capture::timeline::finish();
    // The first finish ended the timeline, so this one and the mark after it add nothing to the
    // log.
    capture::timeline::finish();
    capture::timeline::mark("after finish");
    EXPECT_THAT(
        log.messages(kTimeline),
        ::testing::ElementsAre(::testing::MatchesRegex(
            "screenshot timeline \\(ms\\): admitted [0-9]+\\.[0-9] · admitted [0-9]+\\.[0-9]")));

    // Drops the line checked above, so that the next check sees just what follows. A timeline
    // without marks still writes its heading, and an abandoned one writes nothing, even when
    // finish is called later.
    log.clear();
    capture::timeline::begin("recording setup");
    capture::timeline::finish();
    capture::timeline::begin("screenshot");
    capture::timeline::mark("admitted");
    capture::timeline::abandon();
    capture::timeline::finish();
    EXPECT_THAT(log.messages(kTimeline), ::testing::ElementsAre("recording setup timeline (ms): "));
}

}  // namespace
}  // namespace pimo_capture_core::capture_info
