// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/x11/WindowList.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace pimo_capture_native {
namespace {

using testing::desktop;
using testing::OwnClient;
using testing::TestWindow;
using testing::WindowClient;
using testing::XDesktop;
using Type = WindowFacts::Type;

// Checks the window list at two levels: the pure rules, fed with hand-made facts, and the live
// list read from X servers. The rules test calls windowRecords and needs no display. The fixture's
// tests open real windows through a second client, read them back with visibleWindows, and compare
// ids from front to back. The helpers turn the bridge's callback into the same record type, so
// both routes can be compared directly. Requests to the window manager take effect later, so the
// test that sends them polls before its final check.
TEST(WindowRules, KeepOnlyOrdinaryWindowsOfOthersOnThisDesktop) {
    struct Case {
        const char* name;
        WindowFacts facts;
        int scale;
        bool listed;
    };
    // Builds a baseline that passes every rule, then lets the caller alter it. Each row of the
    // table changes one aspect, so a wrong result points at a single rule.
    auto window = [](auto change) {
        WindowFacts facts;
        facts.id = 77;
        facts.bounds = {10, 20, 300, 200};
        facts.pid = 4000;
        facts.desktop = 1;
        facts.appName = "Files";
        facts.title = "Home";
        change(facts);
        return facts;
    };
    auto same = [](WindowFacts&) {};
    const std::vector<Case> cases = {
        {"ordinary", window(same), 1, true},
        {"dialog", window([](auto& f) { f.type = Type::dialog; }), 1, true},
        {"utility, dock, menu ...", window([](auto& f) { f.type = Type::other; }), 1, false},
        {"menu or tooltip", window([](auto& f) { f.overrideRedirect = true; }), 1, false},
        {"of this process", window([](auto& f) { f.pid = 99; }), 1, false},
        {"made by this process", window([](auto& f) { f.createdHere = true; }), 1, false},
        {"without a process id", window([](auto& f) { f.pid.reset(); }), 1, true},
        {"fully transparent", window([](auto& f) { f.transparent = true; }), 1, false},
        {"unmapped or elsewhere", window([](auto& f) { f.viewable = false; }), 1, false},
        {"minimised", window([](auto& f) { f.hidden = true; }), 1, false},
        {"another desktop", window([](auto& f) { f.desktop = 2; }), 1, false},
        {"every desktop", window([](auto& f) { f.desktop = 0xffffffff; }), 1, true},
        {"no desktop", window([](auto& f) { f.desktop.reset(); }), 1, true},
        {"32 × 32", window([](auto& f) {
             // The smallest accepted size: 32 is inside the limit, and both sides must reach it.
             f.bounds = {0, 0, 32, 32};
         }),
         1, true},
        {"31 wide", window([](auto& f) {
             // The height of 40 is ample, so only the width can reject this row; the next row
             // swaps the two.
             f.bounds = {0, 0, 31, 40};
         }),
         1, false},
        {"31 high", window([](auto& f) {
             f.bounds = {0, 0, 40, 31};
         }),
         1, false},
        {"64 pixels at scale 2", window([](auto& f) {
             // The limit applies after dividing by the scale: 64 / 2 = 32 still passes.
             f.bounds = {0, 0, 64, 64};
         }),
         2, true},
        {"63 pixels at scale 2", window([](auto& f) {
             // 63 / 2 = 31.5 falls short of 32, so the half must not be rounded up before the
             // comparison.
             f.bounds = {0, 0, 63, 64};
         }),
         2, false},
    };
    for (const auto& c : cases) {
        // The second argument holds the current desktop, the scale and this process's id, in that
        // order. That is why the baseline has desktop 1 and why the row with pid 99 is dropped.
        auto records = windowRecords({c.facts}, {1, c.scale, 99});
        EXPECT_EQ(records.size(), c.listed ? 1u : 0u) << c.name;
    }
    // Scale 2 halves position as well as size: {10, 20, 300, 200} becomes {5, 10, 150, 100}.
    auto halved = windowRecords({window(same)}, {1, 2, 99});
    EXPECT_EQ(halved, (std::vector<WindowInfo>{{{77}, {5, 10, 150, 100}, "Files", "Home"}}));

    // Texts leave well-formed, every other byte kept.
    auto odd = window([](auto& f) {
        f.appName = "A \"B\"";
        // The explicit length of 7 keeps the embedded NUL, where a plain C string would end. In
        // the expected title the six valid bytes stay and the lone 0xff becomes the three bytes of
        // U+FFFD, which gives 9.
        f.title = std::string("x\\y\n\0 \xff", 7);
    });
    EXPECT_EQ(windowRecords({odd}, {1, 1, 99}),
              (std::vector<WindowInfo>{
                  {{77}, {10, 20, 300, 200}, "A \"B\"", std::string("x\\y\n\0 \xEF\xBF\xBD", 9)}}));
}

// Builds the string from pointer and length, so a NUL inside a title does not cut it short.
std::string text(const std::uint8_t* bytes, intptr_t length) {
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

// What `vq_list_windows` hands over, window by window.
std::vector<WindowInfo> listed() {
    std::vector<WindowInfo> windows;
    // The lambda captures nothing, as it has to convert to a plain function pointer; the vector
    // therefore travels through the context argument. The texts are copied into strings inside the
    // callback, so the records do not depend on the bridge's buffers afterwards.
    EXPECT_TRUE(vq_list_windows(&windows, [](void* context, std::uint32_t id, double x, double y,
                                             double width, double height,
                                             const std::uint8_t* appName, intptr_t appNameLength,
                                             const std::uint8_t* title, intptr_t titleLength) {
        static_cast<std::vector<WindowInfo>*>(context)->push_back(
            {{id}, {x, y, width, height}, text(appName, appNameLength), text(title, titleLength)});
    }));
    return windows;
}

std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& records) {
    std::vector<std::uint32_t> out;
    for (const auto& record : records)
        out.push_back(record.id.value);
    return out;
}

class WindowList : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop(); }
};

TEST_F(WindowList, ListsOtherApplicationsFrontToBack) {
    OwnClient own;
    // A window of this very process, which must be missing from the result although its size and
    // type are ordinary.
    own.showWindow(600, 600, 300, 300, 0x808080);
    WindowClient client({
        TestWindow(50, 50, 400, 300, 0xff0000, "Alpha").ofClass("Editor"),
        TestWindow(500, 50, 200, 100, 0x00ff00, "A dialog").ofType("dialog"),
        TestWindow(800, 50, 100, 100, 0x0000ff, "palette").ofType("utility"),
        TestWindow(1000, 50, 31, 40, 0, "too narrow"),
        TestWindow(1100, 50, 32, 32, 0, "just enough"),
        TestWindow(1200, 50, 40, 31, 0, "too low"),
        TestWindow(1300, 50, 100, 100, 0, "popup").unmanaged(),
        TestWindow(300, 500, 200, 100, 0xffffff, "Framed").withFrame(),
    });
    const auto& made = client.ids();
    auto records = visibleWindows();
    // Later windows lie above earlier ones, so the expected ids run backwards. Of the eight, 2 is
    // a utility, 3 is 31 wide, 5 is 31 high and 6 is unmanaged, which leaves 7, 4, 1 and 0.
    ASSERT_EQ(ids(records), (std::vector<std::uint32_t>{made[7], made[4], made[1], made[0]}));
    EXPECT_EQ(records[3], (WindowInfo{{made[0]}, {50, 50, 400, 300}, "Editor", "Alpha"}));
    EXPECT_EQ(records[2].title, "A dialog");
    EXPECT_EQ(records[1].bounds.width, 32);

    // The frame the window manager draws counts as part of the window.
    Atom extentsAtom = XInternAtom(own.display(), "_NET_FRAME_EXTENTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The length of 4 counts 32-bit units, one for each side of the frame.
    XGetWindowProperty(own.display(), made[7], extentsAtom, 0, 4, False, XA_CARDINAL, &type,
                       &format, &count, &after, &data);
    ASSERT_EQ(count, 4u);
    // Xlib returns format 32 items as C longs, even where a long has 64 bits, so the data must not
    // be read as 32-bit integers. The order is left, right, top, bottom.
    auto* sides = reinterpret_cast<long*>(data);
    EXPECT_GT(sides[2], 0) << "a title bar";
    Window child;
    int x, y;
    // A managed window may sit inside a frame window, so its own position can be relative to that
    // parent. Translating its origin to the root gives the screen position from which the left and
    // top extents are subtracted. With extents 1, 1, 20, 5, for instance, the 200 × 100 window
    // would be listed as 202 × 125.
    XTranslateCoordinates(own.display(), made[7], own.root(), 0, 0, &x, &y, &child);
    EXPECT_EQ(records[0],
              (WindowInfo{{made[7]},
                          {double(x - sides[0]), double(y - sides[2]),
                           double(200 + sides[0] + sides[1]), double(100 + sides[2] + sides[3])},
                          "Tester",
                          "Framed"}));
    XFree(data);

    // The bridge hands over the same list.
    EXPECT_EQ(listed(), records);
}

// Asks the window manager to put `window` on `desktop`.
void moveToDesktop(OwnClient& own, Window window, long desktop) {
    XEvent move{};
    move.xclient.type = ClientMessage;
    move.xclient.window = window;
    move.xclient.message_type = XInternAtom(own.display(), "_NET_WM_DESKTOP", False);
    move.xclient.format = 32;
    move.xclient.data.l[0] = desktop;
    move.xclient.data.l[1] = 2;
    // The request goes to the root window with the substructure masks, which is how it reaches the
    // window manager; sent to the window itself, it would go to that window's client.
    XSendEvent(own.display(), own.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &move);
    // Pushes the event out to the server. It does not wait for the window manager to act on it, so
    // the caller has to poll.
    XSync(own.display(), False);
}

TEST_F(WindowList, LeavesOutMinimisedWindowsAndOtherDesktops) {
    OwnClient own;
    WindowClient client({TestWindow(50, 50, 400, 300, 0xff0000, "stays"),
                         TestWindow(500, 50, 200, 100, 0x00ff00, "minimised"),
                         TestWindow(800, 50, 200, 100, 0x0000ff, "moved away"),
                         TestWindow(1100, 50, 200, 100, 0xffffff, "on every desktop")});
    const auto& made = client.ids();
    // All four must be listed first; otherwise a count of two could come from windows still being
    // opened.
    ASSERT_EQ(visibleWindows().size(), 4u);

    XIconifyWindow(own.display(), made[1], DefaultScreen(own.display()));
    moveToDesktop(own, made[2], 1);
    moveToDesktop(own, made[3], 0xffffffff);
    // The window manager answers in its own time: wait for it, generously under load.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // On timeout the loop simply ends, and the comparison below reports which ids were wrong.
    while (visibleWindows().size() != 2 && std::chrono::steady_clock::now() < deadline)
        usleep(10'000);
    EXPECT_EQ(ids(visibleWindows()), (std::vector<std::uint32_t>{made[3], made[0]}));
}

TEST_F(WindowList, WithoutAWindowManagerReadsTheWindowTree) {
    // Copied before the second desktop starts, so the shared display's name can be put back at the
    // end.
    std::string shared = desktop().display();
    {
        // Declared before the client, so the client is destroyed first, while its server still
        // runs.
        XDesktop bare({.windowManager = false});
        WindowClient client({TestWindow(50, 50, 400, 300, 0xff0000, "bottom"),
                             TestWindow(100, 100, 100, 100, 0x00ff00, "menu").unmanaged(),
                             TestWindow(200, 200, 300, 200, 0x0000ff, "top")});
        const auto& made = client.ids();
        auto records = visibleWindows();
        EXPECT_EQ(ids(records), (std::vector<std::uint32_t>{made[2], made[0]}));
        EXPECT_EQ(records[0], (WindowInfo{{made[2]}, {200, 200, 300, 200}, "Tester", "top"}));
    }
    // The environment belongs to the whole process, so later tests need the shared display's name
    // back in it.
    setenv("DISPLAY", shared.c_str(), 1);
}

}  // namespace
}  // namespace pimo_capture_native
