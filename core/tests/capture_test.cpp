/*
 * Drives the capture service against a fake platform that supplies permission, frames, displays,
 * windows and the pointer. A successful begin turns these into a numbered session, which then
 * answers frame, info, export and presentation requests. begin_close ends the session, and
 * finish_close with the same number frees the service for the next begin. A recording selection
 * follows the same path but lists displays without freezing their frames. Results are checked
 * through return values, the fake's list of calls and the log, and the last tests pin down the
 * session's JSON form.
 */
#include "core/src/capture.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/capture/timeline.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/capture_platform.hpp"

namespace pimo_capture_core::capture {
namespace {

using geometry::Display;
using geometry::DisplayId;
using geometry::Rect;
using test_support::display;
using test_support::FakeCapturePlatform;
using test_support::frame_of;
using test_support::window_at;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Log target used both to pick out the service's messages and to build the expected records.
constexpr std::string_view kTarget = "pimo_capture_core::capture";

// Gives the same instant on each call, so a test can compare the time stored in a session with a
// fresh call.
time::ZonedTime capture_time() {
    using namespace std::chrono;
    return *time::in_zone(sys_days(2025y / March / 7) + 13h + 5min + 9s, "Europe/Berlin");
}

// Two displays side by side; the main one holds the global origin.
const Display kMain = display(1, {0, 0, 120, 80});
const Display kRight = display(2, {120, 0, 100, 60});

// Starts each test with two displays, their frames and one window on the right display. The
// window's name carries stray white space on purpose, so tests can tell the raw name in the
// session from the trimmed one in the capture info. Tests that need a different platform from the
// start build their own fake and service and leave these unused.
class CaptureServiceTest : public ::testing::Test {
  protected:
    CaptureServiceTest() {
        platform->set_frames(std::vector{frame_of(kMain), frame_of(kRight)});
        platform->set_displays(std::vector{kMain, kRight});
        platform->set_windows(std::vector{window_at(7, {130, 10, 40, 30}, "  Safari\t", "Docs")});
    }

    // The final true asks for the application's own windows to be left out, which the overlap test
    // reads back from the fake.
    Result<SessionInfo> begin(CaptureMode mode = CaptureMode::Region) {
        return service.begin(capture_time(), mode, true);
    }
    Result<SessionInfo> begin_recording(CaptureMode mode = CaptureMode::Region) {
        return service.begin_recording(capture_time(), recording::RecordingId{4}, mode);
    }

    // Must be declared before the service, since members are initialised in this order and the
    // service is built from this pointer. The test keeps its own share so it can change the fake's
    // answers between calls.
    std::shared_ptr<FakeCapturePlatform> platform = std::make_shared<FakeCapturePlatform>();
    CaptureService service{platform};
};

TEST_F(CaptureServiceTest, FailedBeginsLeaveTheServiceIdleAndTakeNoNumber) {
    struct Case {
        const char* name;
        std::function<void(FakeCapturePlatform&)> setup;
        bool recording;
        Error expected;
        // Set for the cases where permission is refused, which must also show that nothing else
        // was asked of the platform.
        bool setup_denies_permission = false;
    };
    // Screenshot cases fail in the frame capture, recording cases in the display list, because
    // each kind of begin takes its displays from a different call. An empty list counts as a
    // failure too, with its own error.
    const Case cases[] = {
        {"no permission", [](auto& p) { p.set_granted(false); }, false, Error::permission_denied(),
         true},
        {"no permission (recording)", [](auto& p) { p.set_granted(false); }, true,
         Error::permission_denied(), true},
        {"capture fails",
         [](auto& p) { p.set_frames(std::unexpected(Error::platform("display asleep"))); }, false,
         Error::platform("display asleep")},
        {"capture refused",
         [](auto& p) { p.set_frames(std::unexpected(Error::permission_denied())); }, false,
         Error::permission_denied()},
        {"no frames", [](auto& p) { p.set_frames(std::vector<ports::DisplayFrame>{}); }, false,
         Error::no_displays()},
        {"display list fails",
         [](auto& p) { p.set_displays(std::unexpected(Error::platform("display list failed"))); },
         true, Error::platform("display list failed")},
        {"no displays listed", [](auto& p) { p.set_displays(std::vector<Display>{}); }, true,
         Error::no_displays()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<FakeCapturePlatform>();
        platform->set_frames(std::vector{frame_of(kMain)});
        platform->set_displays(std::vector{kMain});
        c.setup(*platform);
        // A new service for each case starts the numbering afresh, so the check for session 1
        // below means the same in each row.
        CaptureService service(platform);
        const auto failed = c.recording
                                ? service.begin_recording(capture_time(), {1}, CaptureMode::Region)
                                : service.begin(capture_time(), CaptureMode::Region, false);
        EXPECT_EQ(failed, std::unexpected(c.expected));
        EXPECT_EQ(service.active_session(), std::nullopt);
        if (c.setup_denies_permission) {
            // Permission is checked first, and a refusal ends the begin before any display or
            // window is queried.
            EXPECT_THAT(platform->calls(), ElementsAre("screen_capture_granted"));
        }

        // Repairs whatever the case broke and tries again on the same service. Getting number 1
        // shows that the failed begin neither kept the service busy nor used up a number.
        platform->set_granted(true);
        platform->set_frames(std::vector{frame_of(kMain)});
        platform->set_displays(std::vector{kMain});
        const auto next = service.begin(capture_time(), CaptureMode::Region, false);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->id, SessionId{1});
    }
}

TEST_F(CaptureServiceTest, BeginIsRefusedWhileASessionIsBuildingOpenOrClosing) {
    std::optional<Result<SessionInfo>> during_build;
    std::optional<Result<SessionInfo>> recording_during_build;
    // Runs inside the first begin, while its frames are being captured, so both nested calls meet
    // a session that has no result yet. Their results are stored and checked after the outer begin
    // returns.
    platform->set_on_capture([&] {
        during_build = begin();
        recording_during_build = begin_recording();
    });
    const auto first = begin();
    // The callback refers to local variables and would run again at the next capture, so it is
    // removed once it has served.
    platform->set_on_capture(nullptr);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*during_build, std::unexpected(Error::capture_in_progress()));
    EXPECT_EQ(*recording_during_build, std::unexpected(Error::capture_in_progress()));

    EXPECT_EQ(begin(), std::unexpected(Error::capture_in_progress()));
    EXPECT_EQ(begin_recording(), std::unexpected(Error::capture_in_progress()));

    // Closing has two steps. After this one the session is no longer active, yet new begins are
    // refused until finish_close arrives.
    ASSERT_TRUE(service.begin_close(first->id, CloseReason::Cancelled));
    EXPECT_EQ(service.active_session(), std::nullopt);
    EXPECT_EQ(begin(), std::unexpected(Error::capture_in_progress()));
    // A finish with a number other than that of the closing session changes nothing, so the
    // service stays busy.
    service.finish_close(SessionId{first->id.value + 1});
    EXPECT_EQ(begin(), std::unexpected(Error::capture_in_progress()));

    service.finish_close(first->id);
    const auto second = begin();
    ASSERT_TRUE(second.has_value());
    // The refused begins in between took no numbers, so the second successful session is number 2.
    EXPECT_EQ(second->id, SessionId{2});
    // A stale finish leaves the new session alone.
    service.finish_close(first->id);
    EXPECT_TRUE(service.is_active(second->id));
}

TEST_F(CaptureServiceTest, ListsWindowsWhileTheDisplaysAreCaptured) {
    // Each side waits for the other: run one after the other, they would time out.
    platform->require_overlap(std::chrono::seconds(20));
    const auto session = begin();
    ASSERT_TRUE(session.has_value()) << session.error();
    EXPECT_EQ(session->windows.size(), 1u);
    EXPECT_EQ(platform->last_exclude_own_windows(), true);
}

TEST_F(CaptureServiceTest, BuildsTheSessionFromTheFrozenFramesAndLogsIt) {
    // Must exist before begin so that the message logged while the session is built is collected.
    log::Capture log;
    const auto session = begin();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->id, SessionId{1});
    EXPECT_EQ(session->recording, std::nullopt);
    EXPECT_EQ(session->recording_mode, std::nullopt);
    EXPECT_THAT(session->frames,
                ElementsAre(FrameInfo{kMain, 120, 80}, FrameInfo{kRight, 100, 60}));
    // The session keeps the application name as the platform gave it. Trimming happens when the
    // capture info is made.
    EXPECT_EQ(session->windows[0].app_name, "  Safari\t");
    EXPECT_EQ(service.active_session(), session);
    // The duration varies from run to run, so the pattern accepts any whole number of
    // milliseconds.
    EXPECT_THAT(log.messages(kTarget),
                ElementsAre(MatchesRegex("session 1: captured 2 display\\(s\\), 1 window\\(s\\) "
                                         "in [0-9]+ ms")));
}

TEST_F(CaptureServiceTest, AFailingWindowListOnlyDisablesWindowSelection) {
    struct Case {
        const char* name;
        std::function<void(FakeCapturePlatform&)> setup;
        log::Record line;
    };
    // An error result and a thrown exception are both contained: the session still opens with an
    // empty window list. They differ in the log, where the first is a warning that carries the
    // cause and the second an error without it.
    const Case cases[] = {
        {"listing fails",
         [](auto& p) { p.set_windows(std::unexpected(Error::platform("window list copy"))); },
         {log::Level::Warn, std::string(kTarget),
          "window list unavailable, window selection disabled: platform error: window list "
          "copy"}},
        {"listing throws",
         [](auto& p) { p.set_windows_throw(true); },
         {log::Level::Error, std::string(kTarget),
          "window list panicked, window selection disabled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<FakeCapturePlatform>();
        platform->set_frames(std::vector{frame_of(kMain)});
        c.setup(*platform);
        CaptureService service(platform);
        log::Capture log;
        // Active-window mode is used because it depends on the window list, so the empty selection
        // shows what the failure costs.
        const auto session = service.begin(capture_time(), CaptureMode::ActiveWindow, false);
        ASSERT_TRUE(session.has_value());
        EXPECT_TRUE(session->windows.empty());
        EXPECT_EQ(session->selection, std::nullopt);
        // Looks at the first record alone, since a successful screenshot also logs its summary
        // line once the session is built.
        EXPECT_EQ(log.records().front(), c.line);
        const auto info = service.info(session->id, kMain.id, {0, 0, 10, 10});
        ASSERT_TRUE(info.has_value());
        // Without windows there is nothing to name, so the info is still produced but has no
        // application.
        EXPECT_EQ(info->app, std::nullopt);
    }
}

TEST_F(CaptureServiceTest, FullScreenSelectsTheDisplayUnderThePointerElseTheMainElseTheFirst) {
    // Spans x from -200 to 0. Its right edge is outside, so it does not hold the global origin
    // even though it touches it.
    const Display left = display(3, {-200, 0, 200, 100});
    const Display off_origin = display(4, {500, 500, 50, 50});
    struct Case {
        const char* name;
        std::vector<Display> displays;
        Result<std::optional<DisplayId>> cursor;
        std::optional<InitialSelection> expected;
    };
    // Selections are local to their display: the right display starts at x = 120, yet its full
    // selection starts at 0. When the pointer gives no usable display, the one holding the global
    // origin is taken, wherever it stands in the list. In the last case neither display holds the
    // origin, so the first one listed wins.
    const Case cases[] = {
        {"pointer on the right display",
         {kMain, kRight},
         std::optional(kRight.id),
         InitialSelection{kRight.id, {0, 0, 100, 60}}},
        {"pointer on no captured display",
         {left, kMain},
         std::optional(DisplayId{99}),
         InitialSelection{kMain.id, {0, 0, 120, 80}}},
        {"pointer on no display",
         {left, kMain},
         std::optional<DisplayId>(),
         InitialSelection{kMain.id, {0, 0, 120, 80}}},
        {"pointer query fails",
         {left, kMain},
         std::unexpected(Error::platform("no pointer")),
         InitialSelection{kMain.id, {0, 0, 120, 80}}},
        {"no display holds the origin",
         {off_origin, left},
         std::optional<DisplayId>(),
         InitialSelection{off_origin.id, {0, 0, 50, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto platform = std::make_shared<FakeCapturePlatform>();
        std::vector<ports::DisplayFrame> frames;
        for (const Display& d : c.displays)
            frames.push_back(frame_of(d));
        platform->set_frames(std::move(frames));
        platform->set_cursor(c.cursor);
        CaptureService service(platform);
        const auto session = service.begin(capture_time(), CaptureMode::FullScreen, false);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->selection, c.expected);
        // The selected display reveals the session.
        EXPECT_EQ(service.mark_presented(session->id, c.expected->display), true);
    }
}

TEST_F(CaptureServiceTest, ActiveWindowSelectsTheFrontWindowClippedToTheDisplayOfItsCentre) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // A window that would be a valid choice. It stands second in several cases to show that an
    // unusable front window yields no selection, not the next window.
    const auto fits = window_at(2, {10, 10, 20, 20}, "Notes");
    struct Case {
        const char* name;
        std::vector<window::WindowInfo> windows;
        std::optional<InitialSelection> expected;
    };
    // Clipping comes before the shift to local coordinates. In the second case the window spans x
    // from 100 to 180 with its centre at 140, so it belongs to the right display. The part from
    // 120 to 180 remains, which is 0 to 60 locally. In the third the centre is at x = 0, on the
    // main display's left edge, which counts as inside, and the part from 0 to 100 remains.
    const Case cases[] = {
        {"inside the right display",
         {window_at(1, {130, 10, 40, 30}, "A"), fits},
         InitialSelection{kRight.id, {10, 10, 40, 30}}},
        {"straddling, centre on the right",
         {window_at(1, {100, 5, 80, 20}, "A")},
         InitialSelection{kRight.id, {0, 5, 60, 20}}},
        {"hanging off the left edge",
         {window_at(1, {-100, 10, 200, 20}, "A")},
         InitialSelection{kMain.id, {0, 10, 100, 20}}},
        {"centre on no display", {window_at(1, {300, 300, 20, 20}, "A"), fits}, std::nullopt},
        {"nothing left after clipping", {window_at(1, {50, 50, 0, 10}, "A"), fits}, std::nullopt},
        {"a coordinate that is not a number",
         {window_at(1, {nan, 10, 20, 20}, "A"), fits},
         std::nullopt},
        {"no windows", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->set_windows(c.windows);
        const auto session = begin(CaptureMode::ActiveWindow);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->selection, c.expected);
        // The cases share the fixture's service, so each session must be fully closed or the next
        // begin would be refused.
        service.begin_close(session->id, CloseReason::Finished);
        service.finish_close(session->id);
    }
}

TEST_F(CaptureServiceTest, RegionSelectsNothingAndRevealsOnThePickedDisplay) {
    // Region mode has no initial selection, but the pointer still decides which display reveals
    // the session.
    platform->set_cursor(std::optional(kRight.id));
    const auto session = begin(CaptureMode::Region);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->selection, std::nullopt);
    // False means that the display belongs to the session but is not the one that reveals it.
    EXPECT_EQ(service.mark_presented(session->id, kMain.id), false);
    EXPECT_EQ(service.mark_presented(session->id, kRight.id), true);
}

TEST_F(CaptureServiceTest, RecordingSelectionSizesDisplaysInRoundedSaturatedPixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Rect bounds;
        double scale;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Size times scale, rounded to the nearest pixel with halves going up: 1001 x 1.5 = 1501.5
    // becomes 1502, and 0.5 x 1.5 = 0.75 becomes 1. At scale 1, 0.5 becomes 1 but 0.49 becomes 0.
    // Negative and not-a-number sizes become 0. 3e9 x 2 exceeds 32 bits and stops at 4294967295
    // instead of wrapping round.
    const Case cases[] = {
        {{0, 0, 1512, 982}, 2.0, 3024, 1964},
        {{0, 0, 1001, 0.5}, 1.5, 1502, 1},
        {{0, 0, 0.5, 0.49}, 1.0, 1, 0},
        {{0, 0, -10, nan}, 1.0, 0, 0},
        {{0, 0, 3e9, 4294967295.4}, 2.0, 4294967295, 4294967295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bounds.width << " x " << c.bounds.height);
        auto platform = std::make_shared<FakeCapturePlatform>();
        const Display d = display(9, c.bounds, c.scale);
        platform->set_displays(std::vector{d});
        CaptureService service(platform);
        // A recording selection has no captured image to measure, so its pixel sizes have to be
        // worked out from the display's bounds and scale.
        const auto session = service.begin_recording(capture_time(), {1}, CaptureMode::Region);
        ASSERT_TRUE(session.has_value());
        ASSERT_EQ(session->frames.size(), 1u);
        EXPECT_EQ(session->frames[0].pixel_width, c.width);
        EXPECT_EQ(session->frames[0].pixel_height, c.height);
    }
}

TEST_F(CaptureServiceTest, RecordingSelectionListsWithoutFreezingAndHasNothingToExport) {
    // Window listing fails here too, to show that a recording selection survives it just as a
    // screenshot does, with its own wording in the warning.
    platform->set_windows(std::unexpected(Error::platform("window list copy")));
    log::Capture log;
    const auto session = begin_recording(CaptureMode::ActiveWindow);
    ASSERT_TRUE(session.has_value());
    // The exact list proves that no frame capture took place. The pointer is still queried in
    // active-window mode, although no window can be selected.
    EXPECT_THAT(platform->calls(), ElementsAre("screen_capture_granted", "displays",
                                               "visible_windows", "display_under_cursor"));
    EXPECT_EQ(session->recording, recording::RecordingId{4});
    EXPECT_EQ(session->recording_mode, CaptureMode::ActiveWindow);
    EXPECT_EQ(session->selection, std::nullopt);
    EXPECT_TRUE(session->windows.empty());
    // Matches the full log, so a recording selection writes no summary line of captured displays.
    EXPECT_THAT(log.records(), ElementsAre(log::Record{log::Level::Warn, std::string(kTarget),
                                                       "window list unavailable, window sources "
                                                       "disabled: platform error: window list "
                                                       "copy"}));
    // No frames were frozen, so a display that is part of the session still has no image to
    // return.
    EXPECT_EQ(service.frame(session->id, kMain.id), nullptr);
    EXPECT_EQ(
        service.info(session->id, kMain.id, {0, 0, 10, 10}),
        std::unexpected(Error::invalid_request("a recording selection has nothing to export")));
}

TEST_F(CaptureServiceTest, SharesTheFrozenFrameAndKeepsTheLaterOfTwoWithOneNumber) {
    // Has the same number as the main display but another size, so the image width tells which of
    // the two a lookup found.
    const Display twin = display(1, {0, 0, 30, 20});
    platform->set_frames(std::vector{frame_of(kMain), frame_of(twin)});
    const auto session = begin();
    ASSERT_TRUE(session.has_value());
    // The session lists both frames in platform order. The choice of the later one applies just to
    // lookups by display number.
    EXPECT_THAT(session->frames, ElementsAre(FrameInfo{kMain, 120, 80}, FrameInfo{twin, 30, 20}));
    const auto frame = service.frame(session->id, DisplayId{1});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->image.width(), 30u);
    // Comparing the pointers shows that repeated lookups share one frame and do not copy the
    // image.
    EXPECT_EQ(service.frame(session->id, DisplayId{1}), frame);
    EXPECT_EQ(service.frame(session->id, DisplayId{2}), nullptr);
    EXPECT_EQ(service.frame(SessionId{9}, DisplayId{1}), nullptr);

    // A frame in use outlives its session.
    service.begin_close(session->id, CloseReason::Finished);
    EXPECT_EQ(frame->image.height(), 20u);
    EXPECT_EQ(service.frame(session->id, DisplayId{1}), nullptr);
}

TEST_F(CaptureServiceTest, InfoNamesTheTrimmedApplicationUnderTheSelection) {
    const auto session = begin();
    ASSERT_TRUE(session.has_value());
    // Local to the right display: global (130, 10) is inside the Safari window.
    const auto info = service.info(session->id, kRight.id, {5, 5, 20, 20});
    ASSERT_TRUE(info.has_value());
    // The selection is shifted by the display's origin, from local (5, 5) to global (125, 5). Its
    // centre is then (135, 15), inside the window that spans 130 to 170 across and 10 to 40 down.
    EXPECT_EQ(info->app, "Safari");
    EXPECT_EQ(info->captured_at, capture_time());

    // The same local rectangle on the main display stays at global (5, 5), far from the window, so
    // the display number matters as much as the rectangle.
    const auto on_main = service.info(session->id, kMain.id, {5, 5, 20, 20});
    ASSERT_TRUE(on_main.has_value());
    EXPECT_EQ(on_main->app, std::nullopt);

    EXPECT_EQ(service.info(session->id, DisplayId{5}, {}),
              std::unexpected(Error::invalid_request("display 5 is not in this session")));
    EXPECT_EQ(service.info(SessionId{9}, kMain.id, {}), std::unexpected(Error::session_ended()));
}

TEST_F(CaptureServiceTest, OneOutputAtATimeAndAStaleLeaseIsInert) {
    const auto first = begin();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(service.reserve_export(SessionId{9}).error(), Error::session_ended());
    {
        // The reservation lasts as long as the lease object, so the braces around this part decide
        // when it is released.
        auto lease = service.reserve_export(first->id);
        ASSERT_TRUE(lease.has_value());
        EXPECT_EQ(service.reserve_export(first->id).error(),
                  Error::invalid_request("Another output is already running for this capture"));
        // Moving the lease keeps the one reservation.
        CaptureExportLease moved = std::move(*lease);
        // The moved-from lease is still in scope here. When both are destroyed at the end of the
        // block the reservation is freed once, and the next reserve succeeds.
        EXPECT_FALSE(service.reserve_export(first->id).has_value());
    }
    // Kept alive past the end of its session on purpose, to be dropped while a later session holds
    // its own reservation.
    auto stale = service.reserve_export(first->id);
    ASSERT_TRUE(stale.has_value());

    // Closing does not wait for the outstanding lease. It ends the session at once, and further
    // reservations get the session-ended error.
    service.begin_close(first->id, CloseReason::Finished);
    EXPECT_EQ(service.reserve_export(first->id).error(), Error::session_ended());
    service.finish_close(first->id);
    const auto second = begin();
    ASSERT_TRUE(second.has_value());
    auto current = service.reserve_export(second->id);
    ASSERT_TRUE(current.has_value());

    // Dropped on another thread after its session ended, the old lease frees nothing.
    std::thread([lease = std::move(*stale)] {}).join();
    // If the old lease had cleared the reservation regardless of its session, this call would
    // succeed and two outputs could run together.
    EXPECT_FALSE(service.reserve_export(second->id).has_value());
    // Assigning an error destroys the lease held in the result, which frees the second session's
    // reservation.
    current = std::unexpected(Error::cancelled());
    EXPECT_TRUE(service.reserve_export(second->id).has_value());
}

TEST_F(CaptureServiceTest, PresentingTheRevealDisplayRevealsOnceAndGuardsTheUnrevealedClose) {
    log::Capture log;
    // Started before the session because the service marks its steps on the running timeline and
    // marks without one are lost.
    timeline::begin("screenshot");
    const auto session = begin();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(service.mark_presented(session->id, kRight.id), false);
    // An empty result means that the display or the session is unknown, as opposed to false for a
    // known display that does not reveal.
    EXPECT_EQ(service.mark_presented(session->id, DisplayId{5}), std::nullopt);
    EXPECT_EQ(service.mark_presented(SessionId{9}, kMain.id), std::nullopt);
    EXPECT_FALSE(service.begin_close(SessionId{9}, CloseReason::Cancelled));
    EXPECT_EQ(service.mark_presented(session->id, kMain.id), true);
    // Presenting the reveal display again still answers true, but the log below holds a single
    // revealed step.
    EXPECT_EQ(service.mark_presented(session->id, kMain.id), true);
    timeline::finish();
    EXPECT_THAT(log.messages("pimo_capture_core::capture::timeline"),
                ElementsAre(MatchesRegex("screenshot timeline \\(ms\\): admitted [0-9.]+ · "
                                         "windows [0-9.]+ · revealed [0-9.]+")));

    // Closing as unrevealed applies just to a session that was never shown. Here it is refused and
    // the session stays active, while the cancel that follows goes through.
    EXPECT_FALSE(service.begin_close(session->id, CloseReason::Unrevealed));
    EXPECT_TRUE(service.is_active(session->id));
    EXPECT_TRUE(service.begin_close(session->id, CloseReason::Cancelled));
    EXPECT_EQ(service.mark_presented(session->id, kMain.id), std::nullopt);
    service.finish_close(session->id);

    const auto unrevealed = begin();
    ASSERT_TRUE(unrevealed.has_value());
    // Presenting a display other than the reveal one does not count as revealing, so the
    // unrevealed close below is accepted.
    EXPECT_EQ(service.mark_presented(unrevealed->id, kRight.id), false);
    EXPECT_TRUE(service.begin_close(unrevealed->id, CloseReason::Unrevealed));
    EXPECT_FALSE(service.is_active(unrevealed->id));
}

TEST(SessionInfoJson, WritesEveryKeyInOrderWithNullsForWhatIsAbsent) {
    SessionInfo screenshot;
    screenshot.id = SessionId{3};
    screenshot.frames = {FrameInfo{display(1, {0, 0, 100, 50}, 2.0), 200, 100}};
    screenshot.windows = {window_at(8, {1, 2, 3, 4}, "", "")};
    // The comparison is on exact text, so key order matters, absent values must appear as null and
    // not be left out, and whole-numbered coordinates keep their decimal point.
    EXPECT_EQ(json::write(screenshot),
              R"({"recording":null,"recordingMode":null,"id":3,"frames":[{"display":{"id":1,)"
              R"("bounds":{"x":0.0,"y":0.0,"width":100.0,"height":50.0},"scale":2.0},)"
              R"("pixelWidth":200,"pixelHeight":100}],"windows":[{"id":8,"bounds":{"x":1.0,)"
              R"("y":2.0,"width":3.0,"height":4.0},"appName":"","title":""}],"selection":null})");

    // The counterpart of the session above: the optional fields are filled and the lists are
    // empty, which must be written as [] and not null.
    SessionInfo selected;
    selected.recording = recording::RecordingId{2};
    selected.recording_mode = CaptureMode::ActiveWindow;
    selected.id = SessionId{4};
    selected.selection = InitialSelection{DisplayId{1}, {0.5, 0, 10, 20}};
    EXPECT_EQ(json::write(selected),
              R"({"recording":2,"recordingMode":{"kind":"activeWindow"},"id":4,"frames":[],)"
              R"("windows":[],"selection":{"display":1,"rect":{"x":0.5,"y":0.0,"width":10.0,)"
              R"("height":20.0}}})");
    // Reading the text back must give an equal session, so no field may be lost or changed on the
    // way.
    EXPECT_EQ(json::read<SessionInfo>(*json::write(selected)), selected);
}

TEST(SessionInfoJson, CaptureModesAreTaggedObjects) {
    EXPECT_EQ(json::write(CaptureMode::Region), R"({"kind":"region"})");
    EXPECT_EQ(json::write(CaptureMode::FullScreen), R"({"kind":"fullScreen"})");
    EXPECT_EQ(json::write(CaptureMode::ActiveWindow), R"({"kind":"activeWindow"})");
    // The description is what the JSON layer knows about a type, including its module, its keys in
    // written order and the tag of an enumeration.
    const auto& description = json::describe<SessionInfo>();
    EXPECT_EQ(description.module, "pimo_capture_core::capture");
    EXPECT_EQ(description.fields[1].key, "recordingMode");
    EXPECT_EQ(json::describe<CaptureMode>().tag, "kind");
}

}  // namespace
}  // namespace pimo_capture_core::capture
