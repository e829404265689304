// The work-window controller on the test's desktop (Xvfb, openbox, and a second client holding
// the focus): a focused presentation becomes the window manager's active window, one whose right
// a click on another work window ended is only mapped, and a remembered frame comes back.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/x11/WindowFrames.hpp"
#include "platform-linux/native/src/x11/WorkWindows.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
// Drives the shared WindowPresentation with real GTK windows while a second X client competes for
// the focus. A test begins a request for a key, presents a window with it, and then reads the
// outcome from the window manager's root properties and from the controller's state. The frame
// test also goes through WindowFrames, whose file lives under a state directory made for each
// test. GTK and the window manager answer asynchronously, so each such step is followed by a wait,
// bounded by this limit, before the next one builds on it.
constexpr auto kPatience = 60s;

// Waits by running the main loop rather than sleeping: this process's own GTK handlers have to run
// for many of the awaited conditions to come true.
bool pumpUntil(const std::function<bool()>& done) {
    return testing::runMainLoopUntil(done, kPatience);
}

// The windows the root's property `name` lists.
std::vector<Window> rootWindows(testing::OwnClient& client, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    // The call also returns Success for a property that does not exist, with format 0, so the
    // format is checked before the data is read as window ids.
    if (XGetWindowProperty(client.display(), client.root(),
                           XInternAtom(client.display(), name, False), 0, 1024, False, XA_WINDOW,
                           &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        // Format 32 items arrive as unsigned longs, whatever the size of a long.
        auto* ids = reinterpret_cast<unsigned long*>(data);
        windows.assign(ids, ids + items);
    }
    // Kept outside the check above, so data of an unexpected format is released too.
    if (data)
        XFree(data);
    return windows;
}

// Gives None both when the property is missing and when its list is empty, so callers can compare
// without a special case.
Window activeWindow(testing::OwnClient& client) {
    auto active = rootWindows(client, "_NET_ACTIVE_WINDOW");
    return active.empty() ? None : active.front();
}

// The window manager adds a window to this list once it manages it, which shows that a window was
// mapped even if it never gets the focus.
bool managed(testing::OwnClient& client, Window window) {
    return std::ranges::count(rootWindows(client, "_NET_CLIENT_LIST"), window) > 0;
}

// A GTK window has no X window until it is realized; before that the answer is None.
Window xid(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_x11_window_get_xid(gdk) : None;
}

GtkWindow* workWindow(int width, int height) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, width, height);
    return window;
}

class WorkWindowsTest : public ::testing::Test {
  protected:
    // The desktop and both variables must be in place before gtk_init_check, because GTK chooses
    // its backend and display there.
    static void SetUpTestSuite() {
        testing::desktop();
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // Runs before each test with that test's own directory, so frames saved by one test cannot
    // place another's windows.
    void SetUp() override { setenv("XDG_STATE_HOME", state_.path().c_str(), 1); }

    void TearDown() override {
        for (auto* window : made_)
            gtk_widget_destroy(GTK_WIDGET(window));
        // Lets the events caused by the destruction run out before the fixture's members,
        // including the state directory, go away.
        pumpUntil([] { return !g_main_context_pending(nullptr); });
    }

    // Hands the window to TearDown for destruction. A test that destroys one itself must also take
    // it out of made_, or it would be destroyed twice.
    GtkWindow* track(GtkWindow* window) {
        made_.push_back(window);
        return window;
    }

    pimo_capture_project_storage::testing_support::TempDir state_;
    std::vector<GtkWindow*> made_;
};

TEST_F(WorkWindowsTest, FocusedPresentationsActivateAndQuietOnesOnlyMap) {
    testing::WindowClient other({testing::TestWindow(100, 100, 900, 700, 0x3366cc, "Other")});
    testing::OwnClient client;
    client.activate(other.ids()[0]);
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == other.ids()[0]; }));
    auto& controller = WindowPresentation::shared();

    // Requested twice: only the newer request presents. On the right monitor, which the other
    // client's window leaves free for the click below.
    auto* main = track(workWindow(420, 440));
    gtk_window_move(main, 2200, 300);
    auto superseded = controller.begin("main", true);
    auto request = controller.begin("main", true);
    // The second begin for the same key replaced the first, so this call must neither succeed nor
    // show the window.
    EXPECT_FALSE(controller.present(main, superseded));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
    EXPECT_TRUE(controller.present(main, request));
    // A request is used up by its first successful presentation.
    EXPECT_FALSE(controller.present(main, request));
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == xid(main); }));
    EXPECT_EQ(controller.state().recent, std::vector<std::string>{"main"});

    // The user goes to another application, a foreground request begins, then the user clicks
    // into "main": the request loses its right before its window is presented.
    client.activate(other.ids()[0]);
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == other.ids()[0]; }));
    // The X property can change before GTK has handled the loss of focus, so the application's own
    // view is awaited separately.
    ASSERT_TRUE(pumpUntil([&] { return !Focus::applicationIsActive(); }));
    auto share = controller.begin("share", true);
    // Read after begin, which moves the epoch itself; any later increase must then come from the
    // click.
    auto epoch = controller.focusEpoch();
    int x = 0, y = 0;
    gtk_window_get_position(main, &x, &y);
    // The point 200, 200 from the window's corner lies well inside its 420 × 440 area.
    XTestFakeMotionEvent(client.display(), -1, x + 200, y + 200, CurrentTime);
    XTestFakeButtonEvent(client.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(client.display(), 1, False, CurrentTime);
    XSync(client.display(), False);
    // The property and the epoch are updated independently, so both must have changed before
    // "share" is presented.
    ASSERT_TRUE(pumpUntil(
        [&] { return activeWindow(client) == xid(main) && controller.focusEpoch() > epoch; }));

    auto* quiet = track(workWindow(420, 460));
    EXPECT_TRUE(controller.present(quiet, share));
    ASSERT_TRUE(pumpUntil([&] { return managed(client, xid(quiet)); }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(quiet)));
    // Checked only once the quiet window is managed; earlier, the result would say nothing about
    // whether mapping it took the focus.
    EXPECT_EQ(activeWindow(client), xid(main));
    EXPECT_FALSE(gtk_window_is_active(quiet));
    // The request had lost its right to the focus, so "share" is added behind "main" instead of
    // moving to the front.
    EXPECT_EQ(controller.state().recent, (std::vector<std::string>{"main", "share"}));

    // Closing a registered window forgets its key; reopening presents the one left.
    gtk_widget_destroy(GTK_WIDGET(main));
    // "main" was tracked first, so it is the first element.
    made_.erase(made_.begin());
    EXPECT_FALSE(controller.state().open.contains("main"));
    client.activate(other.ids()[0]);
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == other.ids()[0]; }));
    EXPECT_TRUE(controller.reopen());
    ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == xid(quiet); }));
}

TEST_F(WorkWindowsTest, AFrameReturnsOnTheNextOpeningAndALostOneIsBroughtBack) {
    auto& controller = WindowPresentation::shared();
    auto* first = track(workWindow(800, 580));
    ASSERT_TRUE(controller.present(first, controller.begin("settings", false)));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(first)); }));
    gtk_window_move(first, 300, 200);
    gtk_window_resize(first, 820, 600);
    // Compares the whole stored frame, so the wait cannot end on an intermediate save that has the
    // new position but still the old size.
    auto saved = [] {
        auto frames = WindowFrames::load();
        auto found = frames.find("PimoCapture-settings");
        return found != frames.end() && found->second == WindowFrames::Frame{300, 200, 820, 600};
    };
    // The frame must be on disk before the window is destroyed, since the next opening is expected
    // to read it.
    ASSERT_TRUE(pumpUntil(saved));
    gtk_widget_destroy(GTK_WIDGET(first));
    made_.clear();

    // Created with 800 × 580 again, so the 820 × 600 expected below can only come from the saved
    // frame.
    auto* second = track(workWindow(800, 580));
    ASSERT_TRUE(controller.present(second, controller.begin("settings", false)));
    ASSERT_TRUE(pumpUntil([&] {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(second, &x, &y);
        gtk_window_get_size(second, &width, &height);
        return gtk_widget_get_mapped(GTK_WIDGET(second)) && x == 300 && y == 200 && width == 820 &&
               height == 600;
    }));

    // A frame left where no monitor is: recentred on the primary monitor's visible frame.
    WindowFrames::save("PimoCapture-onboarding", {5000, 3000, 440, 410});
    auto* lost = track(workWindow(440, 410));
    ASSERT_TRUE(controller.present(lost, controller.begin("onboarding", false)));
    // Accepts any place wholly inside the 1920 × 1080 primary monitor rather than one exact
    // position.
    ASSERT_TRUE(pumpUntil([&] {
        int x = 0, y = 0;
        gtk_window_get_position(lost, &x, &y);
        return gtk_widget_get_mapped(GTK_WIDGET(lost)) && x >= 0 && x + 440 <= 1920 && y >= 0 &&
               y + 410 <= 1080;
    }));

    // An unreadable file is ignored.
    std::ofstream(WindowFrames::file()) << "{not json";
    EXPECT_TRUE(WindowFrames::load().empty());
}

}  // namespace
}  // namespace pimo_capture_native
