// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform-linux/native/src/capture/Screenshot.hpp"

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureBatch.hpp"
#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace pimo_capture_native {
namespace {

using testing::desktop;
using testing::OwnClient;
using testing::TestWindow;
using testing::WindowClient;
using Pixel = std::array<std::uint8_t, 4>;

// One display's picture as packed RGBA rows without padding; coordinates count from the display's
// own top-left corner, not the desktop's.
struct Frame {
    std::uint32_t id = 0;
    intptr_t width = 0;
    intptr_t height = 0;
    std::vector<std::uint8_t> rgba;

    // There is no bounds check, so x and y must lie within the frame. On a 1920-wide frame,
    // at(100, 100) reads from byte (100 * 1920 + 100) * 4 = 768400.
    Pixel at(int x, int y) const {
        auto offset = static_cast<std::size_t>((y * width + x) * 4);
        return {rgba[offset], rgba[offset + 1], rgba[offset + 2], rgba[offset + 3]};
    }
    // Looks at the alpha bytes alone, which sit at offsets 3, 7, 11 and so on; a frame without
    // pixels counts as opaque.
    bool opaque() const {
        for (std::size_t i = 3; i < rgba.size(); i += 4)
            if (rgba[i] != 255)
                return false;
        return true;
    }
};

// A result copied out of the library's batch, so it stays usable after the batch is freed. The
// frames stay empty unless the code is VQ_CAPTURE_OK.
struct Capture {
    int32_t code = -1;
    std::string error;
    std::vector<Frame> frames;
};

// Screenshots block, so they never run on the main thread: a worker takes them.
Capture capture(bool excludeOwnWindows) {
    // get() holds the test until the worker is done, so captures made one after another do not
    // overlap, and an exception from the worker comes out here.
    return std::async(
               std::launch::async,
               [excludeOwnWindows] {
                   Capture result;
                   vq_capture_batch* batch = nullptr;
                   // Zeroed, so that a call which writes no text leaves an empty string to copy.
                   char error[512] = {};
                   result.code = vq_capture_all_displays(excludeOwnWindows, &batch, error, 512);
                   result.error = error;
                   // A failed call leaves the batch null, as the test without a server checks, so
                   // there is nothing to read or free on this path.
                   if (result.code != VQ_CAPTURE_OK)
                       return result;
                   for (intptr_t i = 0; i < vq_capture_count(batch); ++i) {
                       Frame frame;
                       // The ASSERT macros return without a value, which a lambda answering a
                       // Capture cannot do, hence EXPECT here.
                       EXPECT_TRUE(
                           vq_capture_frame_info(batch, i, &frame.id, &frame.width, &frame.height));
                       // Rendering accepts exactly width * height * 4 bytes and refuses one more
                       // or one fewer, so the buffer is sized from the numbers just read.
                       frame.rgba.resize(static_cast<std::size_t>(frame.width * frame.height * 4));
                       EXPECT_TRUE(vq_capture_frame_render(
                           batch, i, frame.rgba.data(), static_cast<intptr_t>(frame.rgba.size())));
                       result.frames.push_back(std::move(frame));
                   }
                   // Each frame has its own copy of the pixels by now, so the batch can go before
                   // the result is returned.
                   vq_capture_free(batch);
                   return result;
               })
        .get();
}

// Reads both records without asking how many were filled in: the tests count on a desktop of two
// monitors.
std::vector<std::uint32_t> displayIds() {
    std::vector<vq_display> records(2);
    vq_list_displays(records.data(), 2);
    return {records[0].id, records[1].id};
}

class Screenshot : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop(); }
};

TEST_F(Screenshot, KnownColoursComeBackOpaqueOnEachMonitor) {
    // Positions are desktop coordinates, where the left monitor covers x 0 to 1919 and the right
    // one begins at 1920. The first window lies on the left, the second on the right, and the
    // third runs from x 1800 to 2099: 120 columns on the left and 180 on the right.
    WindowClient client({TestWindow(100, 100, 200, 150, 0xff0000, "red"),
                         TestWindow(2000, 300, 300, 200, 0x00c080, "green"),
                         TestWindow(1800, 600, 300, 100, 0x3060a0, "across")});
    auto taken = capture(false);
    ASSERT_EQ(taken.code, VQ_CAPTURE_OK) << taken.error;
    ASSERT_EQ(taken.frames.size(), 2u);
    auto ids = displayIds();
    // Frames are expected in the order in which vq_list_displays names the displays, which the id
    // checks below confirm.
    const Frame& left = taken.frames[0];
    const Frame& right = taken.frames[1];
    EXPECT_EQ(left.id, ids[0]);
    EXPECT_EQ(right.id, ids[1]);
    EXPECT_EQ((std::array{left.width, left.height, right.width, right.height}),
              (std::array<intptr_t, 4>{1920, 1080, 1280, 1024}));

    // The window's first and last pixels: 100 + 200 - 1 = 299 across and 100 + 150 - 1 = 249 down.
    // One step further on both axes must already show something else, which catches a picture
    // shifted by one.
    EXPECT_EQ(left.at(100, 100), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(left.at(299, 249), (Pixel{255, 0, 0, 255}));
    EXPECT_NE(left.at(300, 250), (Pixel{255, 0, 0, 255}));
    // Desktop x 2000 is 2000 - 1920 = 80 on the right monitor.
    EXPECT_EQ(right.at(80, 300), (Pixel{0, 0xc0, 0x80, 255}));
    // Desktop columns 1919 and 1920 are neighbours on different monitors, so this pair shows that
    // no column is lost or doubled at the seam. The window's last pixel, (2099, 699), is (179,
    // 699) on the right.
    EXPECT_EQ(left.at(1919, 650), (Pixel{0x30, 0x60, 0xa0, 255}));
    EXPECT_EQ(right.at(0, 650), (Pixel{0x30, 0x60, 0xa0, 255}));
    EXPECT_EQ(right.at(179, 699), (Pixel{0x30, 0x60, 0xa0, 255}));
    EXPECT_TRUE(left.opaque());
    EXPECT_TRUE(right.opaque());
}

TEST_F(Screenshot, TheBatchRefusesWhatIsOutOfRange) {
    auto taken = std::async(std::launch::async, [] {
        vq_capture_batch* batch = nullptr;
        // A null error buffer of size 0 is accepted when the caller does not want the text.
        EXPECT_EQ(vq_capture_all_displays(false, &batch, nullptr, 0), VQ_CAPTURE_OK);
        return batch;
    });
    // Only the capture itself runs on the worker; counting, rendering and freeing the batch happen
    // on the test's thread.
    vq_capture_batch* batch = taken.get();
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(vq_capture_count(batch), 2);
    // The indexes just outside the two frames, 0 and 1. The sevens and the small array show that a
    // refused call leaves its outputs as they were.
    for (intptr_t index : {intptr_t{-1}, intptr_t{2}}) {
        std::uint32_t id = 7;
        intptr_t width = 7, height = 7;
        EXPECT_FALSE(vq_capture_frame_info(batch, index, &id, &width, &height));
        EXPECT_EQ((std::array<intptr_t, 3>{id, width, height}), (std::array<intptr_t, 3>{7, 7, 7}));
        std::uint8_t untouched[4] = {1, 2, 3, 4};
        EXPECT_FALSE(vq_capture_frame_render(batch, index, untouched, 4));
        EXPECT_EQ(untouched[0], 1);
    }
    // The right display needs 1280 * 1024 * 4 = 5242880 bytes. One more is allocated so that the
    // oversized length tried below still describes real memory.
    std::vector<std::uint8_t> buffer(1280 * 1024 * 4 + 1, 9);
    EXPECT_FALSE(vq_capture_frame_render(batch, 1, buffer.data(), 1280 * 1024 * 4 - 1));
    EXPECT_FALSE(vq_capture_frame_render(batch, 1, buffer.data(), 1280 * 1024 * 4 + 1));
    EXPECT_EQ(buffer[0], 9) << "nothing converted";
    ASSERT_TRUE(vq_capture_frame_render(batch, 1, buffer.data(), 1280 * 1024 * 4));
    // The second rendering writes over a copy and must give the same bytes: rendering neither uses
    // up nor alters the batch's pixels.
    auto again = buffer;
    ASSERT_TRUE(vq_capture_frame_render(batch, 1, again.data(), 1280 * 1024 * 4));
    EXPECT_EQ(again, buffer);
    vq_capture_free(batch);
}

TEST_F(Screenshot, SharedMemoryAndPlainGrabsAgree) {
    // Covers x 10 to 39 and y 20 to 59, so the whole window fits in the 64 by 64 corner grabbed
    // below.
    WindowClient client({TestWindow(10, 20, 30, 40, 0x123456, "a")});
    auto connection = x11::connect();
    ASSERT_TRUE(connection);
    PixelRect area{0, 0, 64, 64};
    auto shared = grabRoot(**connection, area);
    auto plain = grabRootPlain(**connection, area);
    ASSERT_TRUE(shared && plain);
    std::vector<std::uint8_t> a(64 * 64 * 4), b(64 * 64 * 4);
    ASSERT_TRUE(renderRGBA({1, *shared, {0, 0, 64, 64}, {}}, a.data(), 64 * 64 * 4).has_value());
    ASSERT_TRUE(renderRGBA({1, *plain, {0, 0, 64, 64}, {}}, b.data(), 64 * 64 * 4).has_value());
    EXPECT_EQ(a, b);
    // Equal buffers could both be wrong, so one known value is checked too. Pixel (20, 30) lies
    // inside the window, and offset 2 is its blue byte, 0x56 of 0x123456.
    EXPECT_EQ(a[(30 * 64 + 20) * 4 + 2], 0x56);
}

// A screen's segment outlives the smaller grabs made while it was in use (a recording's erased
// windows): the next grab of the screen finds it still attached, where it was.
TEST_F(Screenshot, TheScreensSegmentIsKeptOverSmallerGrabsForTheNextOne) {
    auto connection = x11::connect();
    ASSERT_TRUE(connection);
    const PixelRect screen{0, 0, 640, 480};
    auto first = grabRoot(**connection, screen);
    // Taken while the first grab still holds the screen's segment, so it has to use other memory.
    auto part = grabRoot(**connection, {0, 0, 64, 64});
    ASSERT_TRUE(first && part);
    // Only the address is kept, to be compared after the grab that owned it is gone; it is not
    // read through.
    const std::uint8_t* segment = (*first)->data;
    // Both grabs are let go before the screen is grabbed again; while the first was held, its
    // segment could not be handed out a second time.
    part->reset();
    first->reset();
    auto next = grabRoot(**connection, screen);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)->data, segment);
}

// An overlay draws its frame from the server: the server's copy holds the frame's pixels where the
// frame lies in it, and goes from the server with the last holder.
TEST_F(Screenshot, TheServerKeepsEachFramesPixelsUntilTheLastHolderLetsGo) {
    WindowClient client({TestWindow(100, 100, 200, 150, 0xff0000, "red"),
                         TestWindow(2000, 300, 300, 200, 0x00c080, "green")});
    auto batch = std::async(std::launch::async, [] {
                     vq_capture_batch* taken = nullptr;
                     EXPECT_EQ(vq_capture_all_displays(false, &taken, nullptr, 0), VQ_CAPTURE_OK);
                     return taken;
                 }).get();
    ASSERT_NE(batch, nullptr);
    auto connection = x11::connect();
    ASSERT_TRUE(connection);
    // One holder per display, kept past the loop so that the batch's share and each picture's
    // share can be dropped one at a time.
    std::vector<vq_server_picture*> kept;
    for (intptr_t index = 0; index < vq_capture_count(batch); ++index) {
        std::uint32_t id = 0;
        intptr_t width = 0, height = 0;
        ASSERT_TRUE(vq_capture_frame_info(batch, index, &id, &width, &height));
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(width * height * 4));
        ASSERT_TRUE(vq_capture_frame_render(batch, index, frame.data(),
                                            static_cast<intptr_t>(frame.size())));
        vq_server_picture* picture = vq_capture_frame_server_picture(batch, index);
        ASSERT_NE(picture, nullptr);
        kept.push_back(picture);
        // The displays' frames share one pixmap, and the area says where in it this frame lies.
        // Its size must therefore match the frame, while its origin need not be (0, 0).
        const ServerFrame& server = picture->frame;
        ASSERT_EQ((std::array<intptr_t, 2>{server.area.width, server.area.height}),
                  (std::array{width, height}));
        // Reads the pixels back from the server's pixmap, not from the batch's memory, and puts
        // them through the same conversion so that the two can be compared byte for byte.
        auto onServer = grabDrawable(**connection, server.picture->pixmap(), server.area, 0);
        ASSERT_TRUE(onServer) << onServer.error();
        std::vector<std::uint8_t> shown(frame.size());
        ASSERT_TRUE(renderRGBA({id, *onServer, {0, 0, server.area.width, server.area.height}, {}},
                               shown.data(), static_cast<intptr_t>(shown.size())));
        EXPECT_TRUE(shown == frame) << "display " << id;
    }
    // Index 2 is one past the last frame and answers null.
    EXPECT_EQ(vq_capture_frame_server_picture(batch, 2), nullptr);
    // The id is copied while its owner is alive, because the checks below go on asking about it
    // after the pictures are freed.
    Pixmap pixmap = kept.front()->frame.picture->pixmap();
    // Asks the server for the pixmap's geometry. A freed id makes it answer with an X error, so
    // the error count is read before the request and compared afterwards.
    auto exists = [&] {
        auto errors = (*connection)->errorCount();
        Window root;
        int x, y;
        unsigned width, height, border, depth;
        XGetGeometry((*connection)->display(), pixmap, &root, &x, &y, &width, &height, &border,
                     &depth);
        return (*connection)->syncedWithoutErrors(errors);
    };
    // The batch goes first, then one picture; the remaining picture alone has to keep the pixmap
    // alive.
    vq_capture_free(batch);
    vq_server_picture_free(kept[0]);
    EXPECT_TRUE(exists()) << "the other display's frame still holds it";
    vq_server_picture_free(kept[1]);
    // Freed through another connection, whose request the server may take a moment to reach.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(exists());
}

// Pixels of one row in a given layout, read back as RGBA.
TEST_F(Screenshot, ConvertsEveryTrueColorLayout) {
    struct Case {
        const char* name;
        // Bits per pixel, whether the bytes are big-endian, then the red, green and blue masks.
        PixelFormat format;
        std::vector<std::uint8_t> bytes;  // two pixels: (0x12, 0x34, 0x56) then white
        bool readable;
    };
    // The spare fourth byte is 0 or 9 in the 32-bit rows, yet alpha must come out as 255, so it
    // must not be passed through. The last three rows must be refused: too few bits, a mask
    // without bits, and a red mask in two separate runs.
    const std::vector<Case> cases = {
        {"BGRX",
         {32, false, 0xff0000, 0xff00, 0xff},
         {0x56, 0x34, 0x12, 0, 255, 255, 255, 0},
         true},
        {"XRGB big-endian",
         {32, true, 0xff0000, 0xff00, 0xff},
         {0, 0x12, 0x34, 0x56, 0, 255, 255, 255},
         true},
        {"RGBX",
         {32, false, 0xff, 0xff00, 0xff0000},
         {0x12, 0x34, 0x56, 9, 255, 255, 255, 9},
         true},
        {"24 bits", {24, false, 0xff0000, 0xff00, 0xff}, {0x56, 0x34, 0x12, 255, 255, 255}, true},
        // 0x12 → 5 bits 0x02, 0x34 → 6 bits 0x0d, 0x56 → 5 bits 0x0a: 0x11aa.
        {"RGB565", {16, false, 0xf800, 0x07e0, 0x001f}, {0xaa, 0x11, 0xff, 0xff}, true},
        {"RGB565 big-endian", {16, true, 0xf800, 0x07e0, 0x001f}, {0x11, 0xaa, 0xff, 0xff}, true},
        {"8 bits", {8, false, 0xe0, 0x1c, 0x03}, {0, 0}, false},
        {"no red", {32, false, 0, 0xff00, 0xff}, std::vector<std::uint8_t>(8), false},
        {"split mask", {32, false, 0xf0f000, 0xff00, 0xff}, std::vector<std::uint8_t>(8), false},
    };
    for (auto c : cases) {  // a copy: the pixels are writable memory
        auto pixels = std::make_shared<ScreenPixels>();
        // Borrowed, not copied: c.bytes has to outlive the rendering, which it does as the loop's
        // own copy.
        pixels->data = c.bytes.data();
        // There is a single row, so the line length is the whole vector: 8, 6 or 4 bytes for 32,
        // 24 or 16 bits per pixel.
        pixels->bytesPerLine = static_cast<intptr_t>(c.bytes.size());
        pixels->width = 2;
        pixels->height = 1;
        pixels->format = c.format;
        std::vector<std::uint8_t> out(8);
        auto rendered = renderRGBA({1, pixels, {0, 0, 2, 1}, {}}, out.data(), 8);
        if (!c.readable) {
            EXPECT_EQ(rendered, std::unexpected(CaptureError::unsupportedPixelFormat())) << c.name;
            continue;
        }
        ASSERT_TRUE(rendered.has_value()) << c.name;
        std::vector<std::uint8_t> expected{0x12, 0x34, 0x56, 255, 255, 255, 255, 255};
        // Sixteen bits cannot hold the exact colour. The shortened values are scaled back to 255
        // and rounded: 2 * 255 / 31 = 16.45 gives 0x10, 13 * 255 / 63 = 52.6 gives 0x35, and 10 *
        // 255 / 31 = 82.3 gives 0x52.
        if (c.format.bitsPerPixel == 16)
            expected = {0x10, 0x35, 0x52, 255, 255, 255, 255, 255};
        EXPECT_EQ(out, expected) << c.name;
    }
}

// Only the bounding flag matters. The extents are required outputs, so both sets go into the same
// throwaway variables, and a query that fails leaves the answer false.
bool boundingShaped(Display* display, Window window) {
    int bounding = 0, clip = 0, x, y;
    unsigned int w, h;
    XShapeQueryExtents(display, window, &bounding, &x, &y, &w, &h, &clip, &x, &y, &w, &h);
    return bounding != 0;
}

TEST_F(Screenshot, LeavesOwnWindowsOutOnRequest) {
    WindowClient other({TestWindow(300, 300, 400, 300, 0x0000ff, "below")});
    OwnClient own;
    EXPECT_FALSE(ownWindowsMayAppear());
    // Covers x 400 to 599 and y 350 to 449, wholly above the blue window. So (500, 400) tells
    // which of the two shows, while (350, 320) is blue either way.
    Window mine = own.showWindow(400, 350, 200, 100, 0xffff00);
    EXPECT_TRUE(ownWindowsMayAppear());

    auto with = capture(false);
    ASSERT_EQ(with.code, VQ_CAPTURE_OK) << with.error;
    EXPECT_EQ(with.frames[0].at(500, 400), (Pixel{255, 255, 0, 255}));

    auto without = capture(true);
    ASSERT_EQ(without.code, VQ_CAPTURE_OK) << without.error;
    // The blue window must show through where the own one was, not a hole or an old picture.
    EXPECT_EQ(without.frames[0].at(500, 400), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(without.frames[0].at(350, 320), (Pixel{0, 0, 255, 255}));

    // Kept off the screen for the overlay that follows, also through a second capture, until
    // given back.
    EXPECT_EQ(capture(false).frames[0].at(500, 400), (Pixel{0, 0, 255, 255}));
    ASSERT_EQ(capture(true).code, VQ_CAPTURE_OK);
    EXPECT_EQ(capture(false).frames[0].at(500, 400), (Pixel{0, 0, 255, 255}));
    vq_restore_own_windows();

    // Back on screen as it was, frame and all.
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // A window manager may have put the window inside a frame of its own, so the parent is looked
    // up and checked for a leftover shape as well.
    XQueryTree(own.display(), mine, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    EXPECT_FALSE(boundingShaped(own.display(), parent));
    EXPECT_FALSE(boundingShaped(own.display(), mine));
    EXPECT_EQ(capture(false).frames[0].at(500, 400), (Pixel{255, 255, 0, 255}));

    // A fully transparent window cannot show; an unmapped one does not.
    unsigned long clear = 0;
    // For format 32 Xlib reads the data as an array of unsigned long, whatever that type's width,
    // which is why the value is not a 32-bit integer.
    XChangeProperty(own.display(), mine, XInternAtom(own.display(), "_NET_WM_WINDOW_OPACITY", 0),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&clear), 1);
    // Waits until the server has handled the change, so the question below cannot run ahead of it.
    XSync(own.display(), False);
    EXPECT_FALSE(ownWindowsMayAppear());
    // The opacity goes first, so the second refusal can only come from the window being unmapped.
    XDeleteProperty(own.display(), mine, XInternAtom(own.display(), "_NET_WM_WINDOW_OPACITY", 0));
    XUnmapWindow(own.display(), mine);
    XSync(own.display(), False);
    EXPECT_FALSE(ownWindowsMayAppear());
}

TEST_F(Screenshot, KeepsAShapedOwnWindowsShape) {
    OwnClient own;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from framing or moving the popup, so it stays at the desktop position
    // asked for.
    attributes.override_redirect = True;
    attributes.background_pixel = 0xff00ff;
    Window popup =
        XCreateWindow(own.display(), own.root(), 50, 50, 100, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Leaves the left 50 of 100 columns. The pixel tested below, (60, 60) on the desktop, is (10,
    // 10) in the popup and so inside the shape.
    XRectangle half{0, 0, 50, 100};
    XShapeCombineRectangles(own.display(), popup, ShapeBounding, 0, 0, &half, 1, ShapeSet,
                            YXBanded);
    XMapWindow(own.display(), popup);
    XSync(own.display(), False);

    auto without = capture(true);
    ASSERT_EQ(without.code, VQ_CAPTURE_OK) << without.error;
    EXPECT_NE(without.frames[0].at(60, 60), (Pixel{255, 0, 255, 255}));
    vq_restore_own_windows();
    int count = 0, ordering = 0;
    // The restored shape must be the one rectangle set above. A popup that had lost its shape
    // would report its full 100 by 100 area instead.
    XRectangle* kept = XShapeGetRectangles(own.display(), popup, ShapeBounding, &count, &ordering);
    ASSERT_EQ(count, 1);
    EXPECT_EQ((std::array{kept[0].x, kept[0].y}), (std::array<short, 2>{0, 0}));
    EXPECT_EQ((std::array{kept[0].width, kept[0].height}),
              (std::array<unsigned short, 2>{50, 100}));
    XFree(kept);
    // The popup comes back once the hiding capture has restored it; on a loaded machine the
    // next grab can come first, so look again until a deadline.
    Pixel shown{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        shown = capture(false).frames[0].at(60, 60);
    } while (shown != Pixel{255, 0, 255, 255} && std::chrono::steady_clock::now() < deadline);
    // Read only for the failure message, to tell a popup that is unmapped or moved from one that
    // is merely not painted.
    XWindowAttributes state{};
    XGetWindowAttributes(own.display(), popup, &state);
    EXPECT_EQ(shown, (Pixel{255, 0, 255, 255}))
        << "popup map state " << state.map_state << " at " << state.x << "," << state.y << " "
        << state.width << "x" << state.height;
}

TEST_F(Screenshot, FailsWithItsTextWhenNoServerAnswers) {
    // Copied before the variable changes, so that the same display can be put back for the tests
    // that follow.
    std::string display = desktop().display();
    setenv("DISPLAY", ":4242", 1);
    auto failed = capture(false);
    EXPECT_EQ(failed.code, VQ_CAPTURE_FAILED);
    EXPECT_EQ(failed.error, "X11: cannot open display \":4242\"");
    // A size of 1 leaves room for the terminator alone: the first byte becomes zero and the three
    // after it must stay 'x'.
    auto tiny = std::async(std::launch::async, [] {
        char error[4] = {'x', 'x', 'x', 'x'};
        vq_capture_batch* batch = nullptr;
        EXPECT_EQ(vq_capture_all_displays(false, &batch, error, 1), VQ_CAPTURE_FAILED);
        EXPECT_EQ(batch, nullptr);
        return std::string(error, 4);
    });
    // The explicit length is needed because the text begins with a zero byte, at which a plain
    // literal would end.
    EXPECT_EQ(tiny.get(), std::string("\0xxx", 4));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(capture(false).code, VQ_CAPTURE_OK);
}

TEST_F(Screenshot, GivesUpAfterFiveSecondsWhenTheServerHangs) {
    capture(false);  // a connection is open and idle
    // A stopped server keeps its sockets open, so requests go unanswered instead of failing, and
    // only the time limit can end the capture.
    kill(desktop().serverPid(), SIGSTOP);
    auto hung = capture(false);
    // Resumed before the results are judged, since the last capture here and the later tests need
    // a server that answers.
    kill(desktop().serverPid(), SIGCONT);
    EXPECT_EQ(hung.code, VQ_CAPTURE_FAILED);
    EXPECT_EQ(hung.error, "screen capture timed out");
    EXPECT_EQ(capture(false).code, VQ_CAPTURE_OK);
}

}  // namespace
}  // namespace pimo_capture_native
