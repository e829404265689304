// The editor window's first placement: the frame it returns to when unmaximised, and that it opens
// maximised.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "platform-linux/native/src/x11/EditorWindowGeometry.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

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

template <typename Done>
bool spinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Under openbox: the window opens maximised, and unmaximised it returns to its normal frame.
TEST(EditorWindowGeometry, OpenMaximisesAndKeepsTheNormalFrameToReturnTo) {
    testing::desktop();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_widget_show(window);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
    // Partly off the right of monitor L (1920 wide): it comes back inside.
    gtk_window_move(GTK_WINDOW(window), 1500, 100);
    ASSERT_TRUE(spinUntil([&] {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        return x == 1500 && y == 100;
    }));
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), 10, 10);

    EditorWindowGeometry::open(GTK_WINDOW(window), monitor, {0, 0, 1200, 800});
    EXPECT_TRUE(spinUntil([&] { return gtk_window_is_maximized(GTK_WINDOW(window)); }));

    gtk_window_unmaximize(GTK_WINDOW(window));
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    EXPECT_TRUE(spinUntil([&] {
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window), &width, &height);
        return !gtk_window_is_maximized(GTK_WINDOW(window)) && width == 800 && height == 600 &&
               x == 1120 && y == 100;
    })) << x
        << "," << y << " " << width << "x" << height;
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pimo_capture_native
