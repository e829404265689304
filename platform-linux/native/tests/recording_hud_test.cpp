// The recording HUD on the test's desktop (two monitors, openbox), with another X client holding
// the focus; presses are XTest events of a client of the test's own.
#include "platform-linux/native/src/panels/RecordingHUD.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>
#include <vector>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/panels/DesktopMetrics.hpp"
#include "platform-linux/native/tests/fake_camera.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// GTK and fontconfig keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_native {
namespace {

std::vector<std::pair<std::uint32_t, std::uint32_t>> actions;  // main thread

void record(std::uint32_t snapshot, std::uint32_t code) {
    actions.emplace_back(snapshot, code);
}

bool pumpUntil(const std::function<bool()>& done) {
    return testing::runMainLoopUntil(done, std::chrono::seconds(30));
}

void send(std::uint32_t id, std::uint32_t revision, std::string_view phase, std::uint32_t elapsedMs,
          std::uint32_t countdown = 0, std::string_view bounds = "null",
          std::string_view error = "null") {
    auto json = fmt::format(
        R"({{"snapshot":{{"revision":{},"id":{},"phase":"{}","elapsedMs":{},"path":null,)"
        R"("error":{}}},"countdown":{},"bounds":{}}})",
        revision, id, phase, elapsedMs, error, countdown, bounds);
    vq_update_recording_hud(json.c_str());
}

Window xid(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native ? gdk_x11_window_get_xid(native) : 0;
}

// The window's rectangle on the root window as the server has it.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

Geometry geometry(testing::OwnClient& client, Window window) {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!window ||
        !XGetGeometry(client.display(), window, &root, &x, &y, &width, &height, &border, &depth))
        return {};
    XTranslateCoordinates(client.display(), window, client.root(), 0, 0, &x, &y, &child);
    return {x, y, int(width), int(height)};
}

bool isRed(testing::OwnClient& client, int x, int y) {
    XImage* image = XGetImage(client.display(), client.root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return ((pixel >> 16) & 0xff) > 200 && ((pixel >> 8) & 0xff) < 100 && (pixel & 0xff) < 100;
}

unsigned long rgbAt(testing::OwnClient& client, int x, int y) {
    XImage* image = XGetImage(client.display(), client.root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

Window inputFocus(testing::OwnClient& client) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(client.display(), &focus, &revert);
    return focus;
}

void activate(testing::OwnClient& client, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(client.display(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(client.display(), client.root(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(client.display(), False);
}

// The centre of a widget on the root window.
std::pair<int, int> centre(GtkWidget* widget) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    return {x + area.x + area.width / 2, y + area.y + area.height / 2};
}

// Mapped and laid out: its centre is where it shows.
bool onScreen(GtkWidget* widget) {
    return gtk_widget_get_mapped(widget) &&
           gtk_widget_get_allocated_width(widget) >= DesktopMetrics::control;
}

void pressAt(testing::OwnClient& client, std::pair<int, int> at, bool down) {
    XTestFakeMotionEvent(client.display(), -1, at.first, at.second, CurrentTime);
    XTestFakeButtonEvent(client.display(), 1, down ? True : False, CurrentTime);
    XSync(client.display(), False);
}

// Saves the root window's rectangle `area` as a picture for people to look at (not compared), once
// the panel's fill is on screen.
void saveArtefact(testing::OwnClient& client, const std::string& name, Geometry area) {
    if (GtkWindow* panel = recordingHUDPanel()) {
        const Geometry shown = geometry(client, xid(panel));
        pumpUntil([&] {
            const unsigned long fill = rgbAt(client, shown.x + 12, shown.y + shown.height / 2);
            return ((fill >> 16) & 0xff) < 80 && ((fill >> 8) & 0xff) < 80 && (fill & 0xff) < 80;
        });
    }
    const char* configured = std::getenv("PIMO_ARTEFACTS");
    const std::filesystem::path folder = configured ? configured : PIMO_ARTEFACTS_FOLDER;
    std::filesystem::create_directories(folder);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                                    area.width, area.height);
    ASSERT_TRUE(picture) << name;
    const auto path = folder / ("recording-hud-" + name + ".png");
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(picture);
}

// The panel with a margin of the desktop around it.
Geometry aroundPanel(testing::OwnClient& client) {
    const Geometry panel = geometry(client, xid(recordingHUDPanel()));
    return {panel.x - 16, panel.y - 16, panel.width + 32, panel.height + 32};
}

class RecordingHUDTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::desktop();
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
};

TEST_F(RecordingHUDTest, TheBarTheRingThePressesAndTheFailureCard) {
    // A: holds the focus on the right monitor; B: lies under the recorded area.
    testing::WindowClient other({testing::TestWindow(60, 150, 900, 600, 0x3366cc, "Below"),
                                 testing::TestWindow(2000, 100, 500, 400, 0x22aa44, "Focused")});
    testing::OwnClient client;
    const Window focused = other.ids()[1];
    activate(client, focused);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus(client) == focused; }));
    client.warpPointer(500, 500);
    vq_set_recording_hud_handler(&record);

    // A countdown: 202 x 52, centred 40 points above the bottom of the monitor under the pointer,
    // and the ring just outside the bounds.
    send(1, 1, "countdown", 0, 3, R"({"x":100,"y":200,"width":640,"height":360})");
    ASSERT_TRUE(recordingHUDPanel());
    const Geometry expected{859, 988, 202, 52};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == expected; }))
        << geometry(client, xid(recordingHUDPanel()));
    EXPECT_EQ(recordingHUDStatusText(), "3");
    EXPECT_TRUE(recordingChromeIsVisible());
    ASSERT_TRUE(pumpUntil([&] {
        return isRed(client, 98, 198) && isRed(client, 741, 561) && isRed(client, 99, 400) &&
               isRed(client, 420, 560);
    }));
    EXPECT_FALSE(isRed(client, 97, 197)) << "the ring is 2 pixels wide";
    for (auto [x, y] : {std::pair{100, 200}, {739, 559}, {100, 400}, {420, 559}})
        EXPECT_FALSE(isRed(client, x, y)) << x << "," << y << ": the recorded area stays clear";
    EXPECT_EQ(inputFocus(client), focused);
    saveArtefact(client, "countdown", aroundPanel(client));
    saveArtefact(client, "screen-during-recording", {0, 0, 1920, 1080});

    // Recording: a press held on Stop across a tick of the clock is one click of Stop.
    send(1, 2, "recording", 1000, 0, R"({"x":100,"y":200,"width":640,"height":360})");
    ASSERT_TRUE(pumpUntil([] { return recordingHUDStatusText() == "00:01"; }));
    GtkWidget* stop = recordingHUDButton(2);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_is_sensitive(stop) && onScreen(stop); }));
    bool pressed = false;
    g_signal_connect(stop, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                         return FALSE;
                     }),
                     &pressed);
    pressAt(client, centre(stop), true);
    ASSERT_TRUE(pumpUntil([&] { return pressed; }))
        << centre(stop).first << "," << centre(stop).second << " in "
        << geometry(client, xid(recordingHUDPanel()));
    send(1, 3, "recording", 2000, 0, R"({"x":100,"y":200,"width":640,"height":360})");
    ASSERT_TRUE(pumpUntil([] { return recordingHUDStatusText() == "00:02"; }));
    EXPECT_EQ(recordingHUDButton(2), stop) << "a tick keeps the buttons";
    pressAt(client, centre(stop), false);
    ASSERT_TRUE(pumpUntil([] { return !actions.empty(); }));
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
    EXPECT_EQ(inputFocus(client), focused) << "a click on the HUD leaves the focus alone";

    // The pointer on the ring is over the window below it: the ring takes no input.
    client.warpPointer(420, 199);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(client.display(), client.root(), &root, &child, &rootX, &rootY, &x, &y, &mask);
    ASSERT_TRUE(recordingHUDStrip(0));
    EXPECT_TRUE(isRed(client, 420, 199));
    EXPECT_NE(child, 0u);
    EXPECT_NE(child, xid(recordingHUDStrip(0)));

    // Failed: the card, 420 x 84 around the same centre and bottom, and no ring.
    send(1, 4, "failed", 2000, 0, R"({"x":100,"y":200,"width":640,"height":360})",
         R"("The recorded window was closed")");
    const Geometry card{750, 956, 420, 84};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == card; }))
        << geometry(client, xid(recordingHUDPanel()));
    saveArtefact(client, "failed", aroundPanel(client));
    ASSERT_TRUE(pumpUntil([&] { return !isRed(client, 98, 198); }));
    GtkWidget* dismiss = recordingHUDButton(4);
    ASSERT_TRUE(dismiss);
    ASSERT_TRUE(pumpUntil([&] { return onScreen(dismiss); }));
    actions.clear();
    pressAt(client, centre(dismiss), true);
    pressAt(client, centre(dismiss), false);
    ASSERT_TRUE(pumpUntil([] { return !actions.empty(); }));
    EXPECT_EQ(actions, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 4}}));

    // Idle hides everything; a stale state changes nothing.
    send(1, 5, "idle", 0);
    ASSERT_TRUE(pumpUntil([] { return !recordingChromeIsVisible(); }));
    send(1, 4, "recording", 0);
    EXPECT_FALSE(recordingChromeIsVisible());

    // A new recording comes up under the pointer, on the right monitor now.
    client.warpPointer(2500, 700);
    send(2, 0, "countdown", 0, 3);
    const Geometry right{2459, 932, 202, 52};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == right; }))
        << geometry(client, xid(recordingHUDPanel()));
    send(2, 1, "completed", 0);
    ASSERT_TRUE(pumpUntil([] { return !recordingChromeIsVisible(); }));
    vq_set_recording_hud_handler(nullptr);
}

// The camera double's bubble brings the camera row: the panel widens to 242 around the same
// centre and bottom, and keeps that width while paused and saving; the failure card has no camera
// row, and its state closes the bubble.
TEST_F(RecordingHUDTest, TheCameraRowWidensThePanelAroundItsCentre) {
    // The bubble's close that an earlier test's last state queued runs first, not on this
    // test's bubble.
    for (int turns = 0; turns < 1000 && g_main_context_iteration(nullptr, FALSE); ++turns) {
    }
    auto source = testing_support::FakeCameraSource::install();
    source->addCamera("front", "Front");
    source->run(30);
    testing::OwnClient client;
    client.warpPointer(500, 500);
    const std::string_view bounds = R"({"x":100,"y":200,"width":640,"height":360})";
    send(3, 0, "recording", 5000, 0, bounds);
    const Geometry narrow{859, 988, 202, 52};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == narrow; }))
        << geometry(client, xid(recordingHUDPanel()));
    EXPECT_FALSE(recordingHUDButton(5));

    auto& preview = RecordingCameraPreview::shared();
    auto shown = std::async(std::launch::async, [&] { return preview.show("front"); });
    ASSERT_TRUE(pumpUntil(
        [&] { return shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(shown.get());
    const Geometry wide{839, 988, 242, 52};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == wide; }))
        << geometry(client, xid(recordingHUDPanel()));
    GtkWidget* camera = recordingHUDButton(5);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(pumpUntil([&] { return onScreen(camera); }));
    EXPECT_TRUE(gtk_widget_is_sensitive(camera));
    saveArtefact(client, "recording-with-camera", aroundPanel(client));

    send(3, 1, "paused", 5000, 0, bounds);
    ASSERT_TRUE(pumpUntil([] { return recordingHUDButton(1) != nullptr; }));
    EXPECT_EQ(geometry(client, xid(recordingHUDPanel())), wide);
    saveArtefact(client, "paused", aroundPanel(client));
    send(3, 2, "finalizing", 5000, 0, bounds);
    // The bar may be rebuilt: its camera button is looked up afresh.
    ASSERT_TRUE(pumpUntil([] {
        GtkWidget* shownCamera = recordingHUDButton(5);
        return recordingHUDStatusText() == "Saving…" && shownCamera &&
               !gtk_widget_is_sensitive(shownCamera);
    }));
    EXPECT_EQ(geometry(client, xid(recordingHUDPanel())), wide);
    saveArtefact(client, "saving", aroundPanel(client));

    send(3, 3, "failed", 5000, 0, bounds,
         R"("The recording couldn't be saved because the disk is full. Free some space on the )"
         R"(disk that holds your save folder, then record again; nothing of this recording was )"
         R"(kept.")");
    const Geometry card{750, 956, 420, 84};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == card; }))
        << geometry(client, xid(recordingHUDPanel()));
    ASSERT_TRUE(pumpUntil([&] { return !preview.hasBubble(); }));
    EXPECT_FALSE(recordingHUDButton(5));
    saveArtefact(client, "failed-long-error", aroundPanel(client));
    send(3, 4, "idle", 0);
    ASSERT_TRUE(pumpUntil([] { return !recordingChromeIsVisible(); }));
    testing_support::FakeCameraSource::uninstall();
}

// An undecorated window the size of its monitor, focused, is full screen to the window manager,
// which stacks it above keep-above windows: the panel and the ring stay above it all the same,
// also once it is activated again, and the focus stays with it.
TEST_F(RecordingHUDTest, StaysAboveAFocusedFullScreenWindow) {
    constexpr unsigned long kGreen = 0x22aa44;
    testing::WindowClient other({testing::TestWindow(1920, 0, 1280, 1024, kGreen, "Full screen")});
    testing::OwnClient client;
    const Window full = other.ids()[0];
    activate(client, full);
    ASSERT_TRUE(pumpUntil([&] { return inputFocus(client) == full; }));
    ASSERT_TRUE(pumpUntil([&] { return rgbAt(client, 2560, 512) == kGreen; }));
    client.warpPointer(2500, 500);
    send(7, 0, "countdown", 0, 3, R"({"x":2000,"y":100,"width":640,"height":360})");
    const Geometry expected{2459, 932, 202, 52};
    ASSERT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == expected; }))
        << geometry(client, xid(recordingHUDPanel()));
    // The panel's fill beside its text, and the ring's four sides.
    auto above = [&] {
        return rgbAt(client, 2459 + 12, 932 + 26) != kGreen &&
               rgbAt(client, 2459 + 190, 932 + 26) != kGreen && isRed(client, 2300, 99) &&
               isRed(client, 2300, 460) && isRed(client, 1999, 300) && isRed(client, 2640, 300);
    };
    EXPECT_TRUE(pumpUntil(above)) << "the full-screen window hides the HUD";
    activate(client, full);
    EXPECT_TRUE(pumpUntil(above)) << "activated again, the full-screen window hides the HUD";
    // Another client's unmanaged window mapped over the panel: the HUD comes back on top.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kGreen;
    const Window cover =
        XCreateWindow(client.display(), client.root(), 2400, 900, 400, 124, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(client.display(), cover);
    XSync(client.display(), False);
    EXPECT_TRUE(pumpUntil(above)) << "an unmanaged window stays above the HUD";
    XDestroyWindow(client.display(), cover);
    XSync(client.display(), False);
    EXPECT_EQ(inputFocus(client), full);

    // Dragged by its background, the panel follows the pointer and stays where it is left.
    bool pressed = false;
    gulong handler = g_signal_connect(recordingHUDPanel(), "button-press-event",
                                      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                                          *static_cast<bool*>(flag) = true;
                                          return FALSE;
                                      }),
                                      &pressed);
    pressAt(client, {2459 + 6, 932 + 26}, true);
    ASSERT_TRUE(pumpUntil([&] { return pressed; }));
    g_signal_handler_disconnect(recordingHUDPanel(), handler);
    XTestFakeMotionEvent(client.display(), -1, 2159 + 6, 732 + 26, CurrentTime);
    XSync(client.display(), False);
    const Geometry dragged{2159, 732, 202, 52};
    EXPECT_TRUE(pumpUntil([&] { return geometry(client, xid(recordingHUDPanel())) == dragged; }))
        << geometry(client, xid(recordingHUDPanel()));
    pressAt(client, {2159 + 6, 732 + 26}, false);
    send(7, 1, "countdown", 0, 2, R"({"x":2000,"y":100,"width":640,"height":360})");
    ASSERT_TRUE(pumpUntil([] { return recordingHUDStatusText() == "2"; }));
    EXPECT_EQ(geometry(client, xid(recordingHUDPanel())), dragged);
    EXPECT_EQ(inputFocus(client), full);
    send(7, 2, "idle", 0);
    ASSERT_TRUE(pumpUntil([] { return !recordingChromeIsVisible(); }));
}

}  // namespace
}  // namespace pimo_capture_native
