// The editor window's first placement: the frame it returns to when unmaximised, and that it opens
// maximised.
#include <gtest/gtest.h>

#include "platform-linux/native/src/EditorWindowGeometry.hpp"

namespace pimo_capture_native {
namespace {

TEST(EditorWindowGeometry, NormalFrameKeepsTheSavedFrameInsideOrCentresTheFallback) {
    const PointRect area{0, 0, 1440, 875};
    const PointRect fallback{300, 200, 1200, 800};
    struct Case {
        PointRect saved;
        PointRect fallback;
        PointRect area;
        PointRect expected;
    };
    const Case cases[] = {
        {{100, 100, 800, 600}, fallback, area, {100, 100, 800, 600}},
        {{1000, -50, 800, 600}, fallback, area, {640, 0, 800, 600}},
        {{0, 0, 2000, 1200}, fallback, area, {120, 37.5, 1200, 800}},
        // 1 pixel of slack counts as filling; 2 does not, and the saved frame is only clamped.
        {{5, 5, 1439.5, 874.5}, fallback, area, {120, 37.5, 1200, 800}},
        {{5, 5, 1438, 875}, fallback, area, {2, 0, 1438, 875}},
        // A fallback larger than the area becomes the area itself.
        {{0, 0, 1440, 875}, {0, 0, 3000, 2000}, area, area},
        // An area away from the origin, and a saved frame wider than it (pushed to its low edge).
        {{-400, 300, 900, 100}, fallback, {100, 50, 800, 600}, {100, 300, 800, 100}},
        // A frame given with a negative size is read standardised.
        {{900, 700, -800, -600}, fallback, area, {100, 100, 800, 600}},
    };
    for (const Case& c : cases) {
        const PointRect frame = EditorWindowGeometry::normalFrame(c.saved, c.fallback, c.area);
        EXPECT_EQ(frame, c.expected)
            << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height;
    }
}

}  // namespace
}  // namespace pimo_capture_native
