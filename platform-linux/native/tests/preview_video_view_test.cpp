// The preview's video view: the two slots and when they trade, the 1 s fallback, a first frame
// from the decode thread, and the picture drawn to fill the view inside rounded corners.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

namespace pimo_capture_native {
namespace {

using Player = PreviewVideoView::Player;
using Clock = std::chrono::steady_clock;

// Drives a PreviewVideoView with players that are bare PreviewVideoOutput objects, some holding a
// picture already and some still empty. A staged player waits behind the shown one until reveal
// trades them: at once if it has a frame, otherwise on its first frame or after about a second.
// Such a pending reveal needs the GTK main loop, which spinUntil and spinFor run by hand. The last
// test draws the widget into an image surface and compares single pixels.
PreviewVideoOutput::Picture solidPicture(std::uint32_t argb) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_surface_flush(surface);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    // The stride is in bytes while pixels points to 32-bit values, hence the division by 4.
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            pixels[y * stride + x] = argb;
    // Cairo requires this after direct writes to the pixels, as it does the flush before them.
    cairo_surface_mark_dirty(surface);
    return PreviewVideoOutput::adopt(surface);
}

Player player(bool ready) {
    auto output = std::make_shared<PreviewVideoOutput>();
    // Opaque red, the value the drawing test expects back.
    if (ready)
        output->deliver(solidPicture(0xffff0000));
    return output;
}

// Runs the main loop until `done` or `limit` passes.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    // FALSE keeps the iteration from blocking, so the limit holds even when no event is ready, and
    // the short sleep keeps the loop from using a whole core.
    while (!done() && Clock::now() < until)
        g_main_context_iteration(nullptr, FALSE),
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The condition is never true, so the loop runs for the full time.
void spinFor(std::chrono::milliseconds time) {
    spinUntil([] { return false; }, time);
}

class PreviewVideoViewTest : public ::testing::Test {
  protected:
    // Runs once before the first fixture is constructed, so GTK is initialised before any view_
    // exists.
    static void SetUpTestSuite() {
        testing::desktop();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    PreviewVideoView view_;
};

TEST_F(PreviewVideoViewTest, RevealTradesOnlyAStagedPlayerAndAtOnceWhenItHasAFrame) {
    const Player first = player(true);
    view_.show(first);
    view_.reveal();  // nothing staged
    EXPECT_EQ(view_.shownPlayer(), first);
    EXPECT_FALSE(view_.isRevealPending());

    const Player second = player(true);
    view_.stage(second);
    EXPECT_EQ(view_.shownPlayer(), first);
    view_.ensure(second);  // staged: left waiting
    EXPECT_EQ(view_.waitingPlayer(), second);
    view_.reveal();
    EXPECT_EQ(view_.shownPlayer(), second);
    EXPECT_EQ(view_.waitingPlayer(), nullptr);
    EXPECT_FALSE(view_.isRevealPending());

    const Player third = player(false);
    view_.stage(third);
    EXPECT_EQ(view_.waitingPlayer(), third);
    const Player unrelated = player(true);
    view_.ensure(unrelated);  // shown at once, the staged player dropped
    EXPECT_EQ(view_.shownPlayer(), unrelated);
    EXPECT_EQ(view_.waitingPlayer(), nullptr);
    view_.show(nullptr);
    EXPECT_EQ(view_.shownPlayer(), nullptr);
}

TEST_F(PreviewVideoViewTest, APlayerWithoutFramesIsRevealedAfterOneSecond) {
    const Player old = player(true);
    const Player next = player(false);
    view_.show(old);
    view_.stage(next);
    const auto start = Clock::now();
    view_.reveal();
    EXPECT_TRUE(view_.isRevealPending());
    ASSERT_TRUE(spinUntil([&] { return view_.shownPlayer() == next; }, std::chrono::seconds(5)));
    // Shows that the trade waited for the fallback, with 50 ms of slack below the full second; the
    // 5 s above is only a ceiling.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_FALSE(view_.isRevealPending());
}

TEST_F(PreviewVideoViewTest, AFirstFrameFromTheDecodeThreadEndsThePendingReveal) {
    const Player old = player(true);
    const Player next = player(false);
    view_.show(old);
    view_.stage(next);
    view_.reveal();
    std::thread decoder([&] { next->deliver(solidPicture(0xff00ff00)); });
    decoder.join();
    // 500 ms is shorter than the one-second fallback, so only the delivered frame can bring the
    // trade in time.
    ASSERT_TRUE(
        spinUntil([&] { return view_.shownPlayer() == next; }, std::chrono::milliseconds(500)));
    EXPECT_FALSE(view_.isRevealPending());
}

TEST_F(PreviewVideoViewTest, ShowOrStageDuringAPendingRevealCancelsIt) {
    const Player old = player(true);
    const Player next = player(false);
    view_.show(old);
    view_.stage(next);
    view_.reveal();
    view_.show(old);
    EXPECT_EQ(view_.waitingPlayer(), nullptr);
    // A late frame for the dropped player must not bring it back; the check of the shown player at
    // the end covers this.
    next->deliver(solidPicture(0xff00ff00));

    const Player later = player(false);
    view_.stage(later);
    view_.reveal();
    const Player latest = player(false);
    view_.stage(latest);  // cancels the reveal of `later`
    // Outlasts the one-second fallback, so a timer left over from the cancelled reveal would have
    // fired and changed the shown player.
    spinFor(std::chrono::milliseconds(1300));
    EXPECT_EQ(view_.shownPlayer(), old);
    EXPECT_EQ(view_.waitingPlayer(), latest);
    EXPECT_FALSE(view_.isRevealPending());
}

TEST_F(PreviewVideoViewTest, ThePictureFillsTheViewInsideRoundedCorners) {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), view_.widget());
    gtk_widget_set_size_request(view_.widget(), 100, 60);
    gtk_widget_show_all(window);
    // Lets GTK give the widget its size before it is drawn.
    spinFor(std::chrono::milliseconds(50));

    const auto pixelsOf = [&] {
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 60);
        cairo_t* cr = cairo_create(target);
        gtk_widget_draw(view_.widget(), cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        const auto* data = cairo_image_surface_get_data(target);
        const int stride = cairo_image_surface_get_stride(target);
        std::uint32_t corner = 0;
        std::uint32_t centre = 0;
        std::uint32_t edge = 0;
        // Reads the pixels at (0, 0), (50, 30) and (50, 59): the top left corner, the centre and
        // the middle of the bottom row.
        std::memcpy(&corner, data, 4);
        std::memcpy(&centre, data + 30 * stride + 50 * 4, 4);
        std::memcpy(&edge, data + 59 * stride + 50 * 4, 4);
        cairo_surface_destroy(target);
        return std::array<std::uint32_t, 3>{corner, centre, edge};
    };

    // A new ARGB32 surface starts out fully transparent, so zeros mean that the view painted
    // nothing there.
    EXPECT_EQ(pixelsOf(), (std::array<std::uint32_t, 3>{0, 0, 0})) << "transparent without picture";
    view_.show(player(true));
    // The corner stays 0 because the rounding cuts it off, while the 10 × 10 picture is enlarged
    // to reach the bottom row.
    EXPECT_EQ(pixelsOf(), (std::array<std::uint32_t, 3>{0, 0xffff0000, 0xffff0000}));
    // Destroying a container destroys its children too, so the widget is taken out first; view_
    // lives on until the fixture ends.
    gtk_container_remove(GTK_CONTAINER(window), view_.widget());
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace pimo_capture_native
