// Capture focus and the observers on the test's desktop: a click into a registered work window
// ends the capture even while the save sheet has the keyboard, and the shell hears it as focus
// abandoned with the capture's token.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/x11/AppObservers.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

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

TEST(CaptureObservers, AClickIntoARegisteredWorkWindowEndsTheCaptureDuringTheSaveSheet) {
    testing::desktop();
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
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

    auto monitors = x11::connect();
    ASSERT_TRUE(monitors);
    auto active = activeMonitors(**monitors);
    ASSERT_TRUE(active && !active->empty());
    GtkWindow* overlay = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    CaptureWindowAdmission::configure(overlay, active->front().id);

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

}  // namespace
}  // namespace pimo_capture_native
