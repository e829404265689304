// Capture focus and the observers on the test's desktop: a click into a registered work window
// ends the capture even while the save sheet has the keyboard, and the shell hears it as focus
// abandoned with the capture's token; a window of ours closing as a capture opens does not end it.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/x11/AppObservers.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace pimo_capture_native {
namespace {

std::vector<std::pair<std::uint32_t, std::uint64_t>> reports;

void record(std::uint32_t code, std::uint64_t value) {
    reports.emplace_back(code, value);
}

bool pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

class StandInWorkWindows : public WorkWindowEvents {
  public:
    explicit StandInWorkWindows(GtkWindow* window) : window_(window) {}
    std::optional<std::string> registeredKey(GtkWindow* window) override {
        return window == window_ ? std::optional<std::string>("main") : std::nullopt;
    }
    void touch(const std::string&) override {}
    void leaveForeground() override { ++epoch_; }
    void close(const std::string&) override {}
    std::uint64_t focusEpoch() override { return epoch_; }

  private:
    GtkWindow* window_;
    std::uint64_t epoch_ = 0;
};

Window inputFocus(testing::OwnClient& client) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(client.display(), &focus, &revert);
    return focus;
}

// The window the window manager calls active (`_NET_ACTIVE_WINDOW`), None for none.
Window activeWindow(testing::OwnClient& client) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(client.display(), client.root(),
                           XInternAtom(client.display(), "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        active = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return active;
}

void startGtk() {
    testing::desktop();
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
}

// A capture overlay of the first monitor, not yet staged.
GtkWindow* overlayWindow() {
    auto monitors = x11::connect();
    EXPECT_TRUE(monitors);
    auto active = monitors ? activeMonitors(**monitors) : std::nullopt;
    EXPECT_TRUE(active && !active->empty());
    GtkWindow* overlay = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (active && !active->empty())
        CaptureWindowAdmission::configure(overlay, active->front().id);
    return overlay;
}

// Every event the server has sent this process's toolkit so far, handled, and every idle check
// they queued, run.
void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Holds the window manager back while this lives, as a loaded machine does.
class HeldWindowManager {
  public:
    HeldWindowManager() { kill(testing::desktop().windowManagerPid(), SIGSTOP); }
    ~HeldWindowManager() { kill(testing::desktop().windowManagerPid(), SIGCONT); }
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;
};

TEST(CaptureObservers, AClickIntoARegisteredWorkWindowEndsTheCaptureDuringTheSaveSheet) {
    startGtk();
    testing::WindowClient editor({testing::TestWindow(0, 0, 1920, 1080, 0x3366cc, "Editor")});
    testing::OwnClient client;

    GtkWindow* work = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(work, FALSE);
    gtk_window_move(work, 2200, 500);
    gtk_window_resize(work, 300, 200);
    gtk_widget_show(GTK_WIDGET(work));
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(work)); }));
    client.activate(editor.ids()[0]);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus(client) == editor.ids()[0]; }));

    auto controller = std::make_shared<StandInWorkWindows>(work);
    Focus::setHandler(&record);
    AppObservers::install();
    AppObservers::setWorkWindows(controller);

    GtkWindow* overlay = overlayWindow();
    auto reservation = Focus::reserve();
    ASSERT_TRUE(Focus::bind(reservation.token, 5));
    CaptureWindowAdmission::stage(overlay);
    CaptureWindowAdmission::setRevealed(overlay, true);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
    ASSERT_TRUE(CaptureWindowAdmission::focus(overlay, 5));
    ASSERT_TRUE(Focus::prepareDialog(5));
    g_main_context_iteration(nullptr, FALSE);

    XTestFakeMotionEvent(client.display(), -1, 2350, 600, CurrentTime);
    XTestFakeButtonEvent(client.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(client.display(), 1, False, CurrentTime);
    XSync(client.display(), False);
    // The overlay taking the keyboard reported the application active (code 1) before.
    auto abandoned = [] {
        return std::find_if(reports.begin(), reports.end(),
                            [](const auto& report) { return report.first == 0; });
    };
    ASSERT_TRUE(pumpUntil([&] { return abandoned() != reports.end(); }));
    EXPECT_EQ(abandoned()->second, reservation.token);
    EXPECT_FALSE(Focus::isCurrent(reservation.token));

    AppObservers::setWorkWindows({});
    Focus::resetForTesting();
    gtk_widget_destroy(GTK_WIDGET(overlay));
    gtk_widget_destroy(GTK_WIDGET(work));
}

// A window of ours that has the keyboard closes as a capture opens (a save sheet or Settings
// closing as the hotkey is pressed): the window manager hands the focus to another application in
// its own time, here only once the capture is bound. That application is where the capture began,
// not one the user went to: the capture stays and its overlay takes the keyboard. A switch to a
// third application afterwards still ends it.
TEST(CaptureObservers, AWindowOfOursClosingAsTheCaptureOpensLeavesTheCaptureOpen) {
    startGtk();
    testing::WindowClient editor({testing::TestWindow(0, 0, 1920, 1080, 0x3366cc, "Editor")});
    testing::WindowClient mail({testing::TestWindow(2200, 100, 400, 300, 0xcc6633, "Mail")});
    testing::OwnClient client;
    Focus::setHandler(&record);
    AppObservers::install();

    struct Case {
        const char* name;
        bool closedBeforeTheRequest;  // else right after the capture was bound
    };
    const Case cases[] = {
        {"closed, then the hotkey, then the window manager's hand-over", true},
        {"the hotkey, then closed and handed over", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        reports.clear();
        client.activate(editor.ids()[0]);
        ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == editor.ids()[0]; }));
        GtkWindow* work = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_move(work, 300, 300);
        gtk_window_resize(work, 400, 300);
        gtk_widget_show(GTK_WIDGET(work));
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(work)); }));
        const Window workId = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(work)));
        // Asked again until the window manager, which may not manage the window yet, has done it.
        ASSERT_TRUE(testing::runMainLoopUntil([&] {
            client.activate(workId);
            return gtk_window_is_active(work) && activeWindow(client) == workId;
        }));
        auto controller = std::make_shared<StandInWorkWindows>(work);
        AppObservers::setWorkWindows(controller);

        Focus::Reservation reservation;
        {
            HeldWindowManager held;
            if (each.closedBeforeTheRequest) {
                gtk_widget_hide(GTK_WIDGET(work));
                gdk_display_flush(gdk_display_get_default());
            }
            reservation = Focus::reserve();
            ASSERT_TRUE(Focus::bind(reservation.token, 5));
            if (!each.closedBeforeTheRequest)
                gtk_widget_hide(GTK_WIDGET(work));
            // The toolkit hears of the lost focus while the window manager has not acted yet.
            ASSERT_TRUE(pumpUntil([&] { return !gtk_window_is_active(work); }));
            settle();
        }
        ASSERT_TRUE(pumpUntil([&] { return activeWindow(client) == editor.ids()[0]; }));
        settle();
        EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const auto& report) {
            return report.first == 0;
        })) << "the capture was abandoned";
        EXPECT_TRUE(Focus::isCurrent(reservation.token));

        GtkWindow* overlay = overlayWindow();
        CaptureWindowAdmission::stage(overlay);
        CaptureWindowAdmission::setRevealed(overlay, true);
        ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
        EXPECT_TRUE(CaptureWindowAdmission::focus(overlay, 5));

        client.activate(mail.ids()[0]);
        const std::pair<std::uint32_t, std::uint64_t> abandoned(0, reservation.token);
        EXPECT_TRUE(pumpUntil([&] {
            return std::find(reports.begin(), reports.end(), abandoned) != reports.end();
        })) << "a switch to another application left the capture open";

        Focus::yield(5);
        AppObservers::setWorkWindows({});
        gtk_widget_destroy(GTK_WIDGET(overlay));
        gtk_widget_destroy(GTK_WIDGET(work));
        settle();
    }
    Focus::resetForTesting();
}

}  // namespace
}  // namespace pimo_capture_native
