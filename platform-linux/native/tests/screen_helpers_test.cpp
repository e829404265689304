// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform-linux/native/src/capture/Screenshot.hpp"
#include "platform-linux/native/src/x11/WindowList.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pimo_capture_native {
namespace {

using testing::desktop;
using testing::OwnClient;
using testing::runMainLoopUntil;

// Reads a 32-bit-format property through the test's own X connection instead of GTK's. A missing
// property, or one whose type differs from `type`, yields an empty vector, and the request covers
// at most 64 items.
std::vector<unsigned long> cardinals(OwnClient& x, Window window, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x.display(), window, XInternAtom(x.display(), name, False), 0, 64, False,
                           type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        auto* longs = reinterpret_cast<unsigned long*>(data);
        // Xlib delivers 32-bit items in an array of `unsigned long`, which is 64 bits wide on
        // LP64. The mask drops the upper half, so a stored 0xffffffff compares equal to 0xffffffff
        // even if it arrived sign-extended.
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(longs[i] & 0xffffffffUL);
    }
    if (data)
        XFree(data);
    return values;
}

// The widget must be realized first, since GTK has no GdkWindow for it before that; both tests
// wait for the mapping before calling this.
Window xid(GtkWindow* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

class ScreenHelpers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop();
        // `gtk_init_check` returns false when no display opens, where `gtk_init` would end the
        // process, so the failure shows up as a failed assertion.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
};

TEST_F(ScreenHelpers, AFloatingPanelStaysAboveOnEveryDesktopWithoutTakingFocus) {
    OwnClient x;
    GtkWindow* panel = floatingPanel({100, 120, 300, 200});
    gtk_widget_show(GTK_WIDGET(panel));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel)); }));
    Window window = xid(panel);
    // Fetches the property anew on each call, so polling it sees the states change.
    auto has = [&](const char* state) {
        auto states = cardinals(x, window, "_NET_WM_STATE", XA_ATOM);
        Atom wanted = XInternAtom(x.display(), state, False);
        return std::find(states.begin(), states.end(), wanted) != states.end();
    };
    // 0xffffffff in `_NET_WM_DESKTOP` means all desktops.
    EXPECT_TRUE(runMainLoopUntil([&] {
        return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR") &&
               has("_NET_WM_STATE_SKIP_PAGER") &&
               cardinals(x, window, "_NET_WM_DESKTOP", XA_CARDINAL) ==
                   std::vector<unsigned long>{0xffffffff};
    }));
    XWMHints* hints = XGetWMHints(x.display(), window);
    ASSERT_NE(hints, nullptr);
    // `input` only has a meaning when `InputHint` is set in `flags`, so both are tested.
    EXPECT_TRUE((hints->flags & InputHint) && !hints->input) << "never takes the keyboard";
    XFree(hints);
    // The window manager sets the extents after it manages the window, in its own time.
    EXPECT_TRUE(runMainLoopUntil([&] {
        // Before the property exists the vector is empty, which differs from four zeros, so the
        // loop keeps waiting.
        return cardinals(x, window, "_NET_FRAME_EXTENTS", XA_CARDINAL) ==
               std::vector<unsigned long>{0, 0, 0, 0};
    })) << "no frame";
    XWindowAttributes attributes;
    XGetWindowAttributes(x.display(), window, &attributes);
    EXPECT_EQ(attributes.depth, 32) << "transparent where it does not draw";

    // Our own GTK window: never in the window list, and it may appear in a screenshot (once the
    // window manager lists it, which comes after it set the extents).
    for (const auto& record : visibleWindows())
        EXPECT_NE(record.id.value, window);
    EXPECT_TRUE(runMainLoopUntil([] { return ownWindowsMayAppear(); }));

    gtk_window_close(panel);
    // `gtk_window_close` only queues the close, so the main loop has to run before the panel
    // hides.
    ASSERT_TRUE(runMainLoopUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(panel)); }));
    EXPECT_TRUE(GTK_IS_WINDOW(panel)) << "hidden, not destroyed";
    gtk_widget_destroy(GTK_WIDGET(panel));
}

TEST_F(ScreenHelpers, OverlayLevelsBypassTheWindowManager) {
    OwnClient x;
    GtkWindow* overlay = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(overlay, 200, 100);
    // Set before the window is shown, because the window manager is bypassed only if
    // override-redirect is already on when the window is mapped.
    applyLevel(overlay, WindowLevel::overlay);
    gtk_widget_show(GTK_WIDGET(overlay));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay)); }));
    XWindowAttributes attributes;
    XGetWindowAttributes(x.display(), xid(overlay), &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    // The window manager publishes the windows it manages in this root property.
    auto managed = cardinals(x, x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    EXPECT_EQ(std::count(managed.begin(), managed.end(), xid(overlay)), 0);
    gtk_widget_destroy(GTK_WIDGET(overlay));
}

}  // namespace
}  // namespace pimo_capture_native
