// The check of a recording target against its recording-selection session.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/src/json.hpp"
#include "core/src/recording/selection.hpp"

namespace pimo_capture_core::recording::selection {
namespace {

using geometry::DisplayId;
using geometry::Rect;

// `bounds` places the display on the whole desktop, so a second display may start at an x other
// than 0.
capture::FrameInfo frame(std::uint32_t display, Rect bounds) {
    return {geometry::Display{DisplayId{display}, bounds, 2.0}, 0, 0};
}

// Here x and y count from the display's own corner, not from the desktop's.
RecordingTarget region(std::uint32_t display, double x, double y, double width, double height) {
    return RecordingTarget::Region{DisplayId{display}, Rect{x, y, width, height}};
}

// A region is checked in three steps: its shape, then whether its display is in the session, then
// whether it fits there.
TEST(ResolveSelection, ChecksTheTargetAgainstTheSession) {
    // The display starts at x 1440, so a region at 10, 20 on it resolves to 1450, 20 on the
    // desktop.
    const Rect side{1440, 0, 1512, 982};
    capture::SessionInfo session;
    session.recording = RecordingId{7};
    // If the second frame numbered 1 counted, its 10 by 10 points would be too small for the 100
    // by 50 region below.
    session.frames = {frame(2, Rect{0, 0, 1440, 900}), frame(1, side),
                      frame(1, Rect{0, 0, 10, 10})};  // a repeated number: the first one counts
    session.windows = {window::WindowInfo{window::WindowId{42}, Rect{5, 5, 50, 50}, "App", ""}};

    struct Case {
        RecordingTarget target;
        std::optional<Rect> bounds;  // none with a refusal: a window
        std::string refusal;
    };
    // A region may pass the edge by half a point: 1512.5 wide is accepted and keeps its width,
    // 1512.6 is refused. 1500 + 12 ends exactly at 1512, while 1501 + 12 is a whole point over.
    // Downwards, 400 + 582.6 is 0.6 past 982.
    const Case cases[] = {
        {region(1, 10, 20, 100, 50), Rect{1450, 20, 100, 50}, ""},
        {region(1, 0, 0, 1512.5, 982), Rect{1440, 0, 1512.5, 982}, ""},
        {region(1, 1500, 0, 12, 982), Rect{2940, 0, 12, 982}, ""},
        {region(1, 0, 0, 1512.6, 982), {}, "recording region outside display"},
        {region(1, 1501, 0, 12, 982), {}, "recording region outside display"},
        {region(1, 0, 400, 100, 582.6), {}, "recording region outside display"},
        {region(1, 0, 0, 2, NAN), {}, "invalid recording region"},
        {region(99, 0, 0, 1, 100), {}, "invalid recording region"},  // shape before display
        {region(99, 0, 0, 100, 100), {}, "display not in selection session"},
        {RecordingTarget::Display{DisplayId{1}}, side, ""},
        {RecordingTarget::Display{DisplayId{3}}, {}, "display not in selection session"},
        {RecordingTarget::Window{window::WindowId{42}}, std::nullopt, ""},
        {RecordingTarget::Window{window::WindowId{43}}, {}, "window not in selection session"},
    };
    for (const auto& c : cases) {
        const std::string label = json::write(c.target).value();
        const auto resolved = resolve_selection(session, c.target);
        if (c.refusal.empty()) {
            // A resolved target carries the session's recording id; a window has no bounds.
            EXPECT_EQ(resolved, (ResolvedSelection{c.bounds, RecordingId{7}})) << label;
        } else {
            EXPECT_EQ(resolved, std::unexpected(Error::invalid_request(c.refusal))) << label;
        }
    }
}

// `recording` stays unset, which is what makes this a screenshot session. The region has a bad
// shape as well, so the session is checked before the shape.
TEST(ResolveSelection, AScreenshotSessionIsNoRecordingSelection) {
    capture::SessionInfo screenshot;
    screenshot.frames = {frame(1, Rect{0, 0, 100, 100})};
    for (const RecordingTarget& target :
         {region(1, -1, 0, 0, 0), RecordingTarget(RecordingTarget::Display{DisplayId{1}})})
        EXPECT_EQ(resolve_selection(screenshot, target),
                  std::unexpected(Error::invalid_request("not a recording selection")));
}

}  // namespace
}  // namespace pimo_capture_core::recording::selection
