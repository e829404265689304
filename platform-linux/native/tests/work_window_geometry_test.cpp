// The title strip's reach and the recentring of a window left off every monitor.
#include <gtest/gtest.h>

#include "platform-linux/native/src/x11/WorkWindows.hpp"

namespace pimo_capture_native {
namespace {

// Checks the two geometry steps for a stray window with plain rectangles and no display: whether
// enough of its title strip meets a monitor, and where it goes if not. The boundary rows differ by
// one pixel on either side of the limits.
TEST(WorkWindowGeometry, TheTitleStripMustMeetOneVisibleFrameInEightyBySixteen) {
    const PointRect screen{0, 0, 1000, 800};
    struct Case {
        const char* name;
        PointRect frame;
        std::vector<PointRect> visibles;
        bool reachable;
    };
    // The overlap must be found on a single monitor: the last frame spans 925 to 1075, so each
    // screen shows 75, and the sum of 150 does not count.
    const Case cases[] = {
        {"inside", {100, 100, 400, 300}, {screen}, true},
        {"79 x 40 at the right edge", {921, 100, 400, 300}, {screen}, false},
        {"80 x 40 at the right edge", {920, 100, 400, 300}, {screen}, true},
        {"80 x 16 at the bottom", {920, 784, 400, 300}, {screen}, true},
        {"80 x 15 at the bottom", {920, 785, 400, 300}, {screen}, false},
        {"above the screen", {100, -30, 400, 300}, {screen}, false},
        {"a narrow window's strip is its width", {100, 100, 70, 300}, {screen}, false},
        {"no monitors", {100, 100, 400, 300}, {}, false},
        {"on the second monitor", {1100, 100, 400, 300}, {screen, {1000, 0, 800, 600}}, true},
        {"75 on each of two monitors", {925, 100, 150, 300}, {screen, {1000, 0, 800, 600}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkWindowGeometry::titleBarReachable(c.frame, c.visibles), c.reachable)
            << c.name;
}

TEST(WorkWindowGeometry, ARecentredWindowShrinksToTheVisibleFrame) {
    // x = (1000 - 400) / 2 = 300 and y = 30 + (770 - 300) / 2 = 265.
    EXPECT_EQ(WorkWindowGeometry::recentred({5000, 10, 400, 300}, {0, 30, 1000, 770}),
              (PointRect{300, 265, 400, 300}));
    // The width is cut from 1400 to 1000, so x becomes 0; the height already fits and stays.
    EXPECT_EQ(WorkWindowGeometry::recentred({5000, 10, 1400, 300}, {0, 30, 1000, 770}),
              (PointRect{0, 265, 1000, 300}));
}

}  // namespace
}  // namespace pimo_capture_native
