// The launcher and onboarding pages from the store in the program's own WebKitGTK windows, on an
// X desktop of the test's own with openbox drawing the title bars, driven with XTest as a person
// would: the window's grants are the real ones, the launcher's commands are answered by a
// stand-in core.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/tests/support/page_harness.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using testing::PageHarness;
namespace framework = pimo_framework;

// What the stand-in core answers and what it was asked. Command handlers run on the main thread.
struct StandInCore {
    json state = {{"tool", "screenshot"},
                  {"recording",
                   {{"revision", 0},
                    {"id", 0},
                    {"phase", "idle"},
                    {"elapsedMs", 0},
                    {"path", nullptr},
                    {"error", nullptr}}},
                  {"selectionOpen", false},
                  {"screenCaptureGranted", true},
                  {"shortcuts", json::array({{{"source", "region"},
                                              {"label",
                                               "\xE2\x8C\x83\xE2\x87\xA7"
                                               "A"}}})}};
    std::vector<std::string> calls;     // command names in order
    std::vector<std::string> launches;  // the arguments of each launch
};

// One click of the first button at a point of the root window, or two for a double click.
void click_at(int x, int y, int clicks) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    framework::testing::pump_for(std::chrono::milliseconds(50));
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        framework::testing::pump_for(std::chrono::milliseconds(30));
    }
    XCloseDisplay(display);
}

class LauncherWindowTest : public ::testing::Test {
  protected:
    // The program's plain Xvfb has no window manager: these windows go to a desktop with one.
    static void SetUpTestSuite() {
        desktop = new pimo_capture_platform_linux::testing::XDesktop(
            {.width = 1280, .height = 800, .monitors = {{"S", 0, 0, 1280, 800, true}}});
        bus = new framework::testing::SessionBus;
        core = new StandInCore;
        testing::HarnessOptions options;
        options.assemble = [](framework::application::Application& app) {
            ipc::grant_capabilities(app.capabilities());
            ipc::allow_page_events(app);
        };
        auto answer = [](std::string name, auto body) {
            return [name, body](framework::commands::Call call,
                                framework::commands::Responder responder) {
                core->calls.push_back(name);
                body(call, responder);
            };
        };
        options.commands["capture_launcher_state"] =
            answer("capture_launcher_state",
                   [](auto&, auto& responder) { responder.resolve(core->state.dump()); });
        // On X11 the window manager draws the title bar: no insets.
        options.commands["window_title_bar"] =
            answer("window_title_bar", [](auto&, auto& responder) { responder.resolve("null"); });
        options.commands["launch_capture"] =
            answer("launch_capture", [](auto& call, auto& responder) {
                core->launches.push_back(call.args_json);
                core->state["selectionOpen"] = true;
                responder.resolve("null");
                (void)harness->application().emit("capture-ready", R"({"session":1})");
            });
        options.commands["open_screen_capture_settings"] =
            answer("open_screen_capture_settings",
                   [](auto&, auto& responder) { responder.resolve("null"); });
        harness = new PageHarness(std::move(options));
    }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
        delete core;
        delete bus;
        delete desktop;
    }

    // The centre of the element `selector` in root-window pixels.
    static std::pair<int, int> centre_of(framework::window::Window& window,
                                         const std::string& selector) {
        auto box =
            harness->run(window, "const r = document.querySelector(" + json(selector).dump() +
                                     ").getBoundingClientRect();"
                                     "return [r.x + r.width / 2, r.y + r.height / 2];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
        return {x + box["ok"][0].get<int>(), y + box["ok"][1].get<int>()};
    }

    static pimo_capture_platform_linux::testing::XDesktop* desktop;
    static framework::testing::SessionBus* bus;
    static StandInCore* core;
    static PageHarness* harness;
};

pimo_capture_platform_linux::testing::XDesktop* LauncherWindowTest::desktop = nullptr;
framework::testing::SessionBus* LauncherWindowTest::bus = nullptr;
StandInCore* LauncherWindowTest::core = nullptr;
PageHarness* LauncherWindowTest::harness = nullptr;

TEST_F(LauncherWindowTest, TheLauncherOpensACaptureFromRegionAndKeepsItsFixedSize) {
    core->calls.clear();
    auto* window = harness->open({.label = "main",
                                  .url = "main.html",
                                  .title = "Pimo Capture",
                                  .size = {420, 440},
                                  .min_size = framework::window::Size{420, 440},
                                  .max_size = framework::window::Size{420, 440},
                                  .resizable = false});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(harness->wait_for(
        *window, "document.querySelector('[aria-label=\"Capture Region\"]')?.disabled === false"));
    ASSERT_FALSE(core->calls.empty());
    EXPECT_EQ(core->calls.front(), "window_title_bar");
    EXPECT_NE(std::find(core->calls.begin(), core->calls.end(), "capture_launcher_state"),
              core->calls.end());

    // openbox draws its title bar above the page, which keeps its own 40 px header.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window->native_handle())),
                                 &frame);
    EXPECT_GT(frame.height, 440);
    EXPECT_EQ(harness->run(*window, "return document.querySelector('header').offsetHeight;"),
              (json{{"ok", 40}}));
    EXPECT_TRUE(harness->save_png(*window, std::string(PIMO_SCREENSHOTS) + "/launcher-webkit.png"));

    auto [x, y] = centre_of(*window, "[aria-label=\"Capture Region\"]");
    click_at(x, y, 1);
    ASSERT_TRUE(framework::testing::pump_until([] { return !core->launches.empty(); }));
    EXPECT_EQ(core->launches,
              std::vector<std::string>{R"({"tool":"screenshot","source":"region"})"});
    EXPECT_TRUE(harness->wait_for(
        *window,
        "document.querySelector('footer')?.textContent === 'Capture is open. Finish your "
        "selection or press Esc to cancel.'"));

    // A double click on the header reaches the page and leaves the fixed window as it was.
    harness->run(*window,
                 "window.__doubleClicks = 0; document.addEventListener('dblclick', () => "
                 "window.__doubleClicks++);");
    auto [hx, hy] = centre_of(*window, "header h1");
    click_at(hx, hy, 2);
    EXPECT_TRUE(harness->wait_for(*window, "window.__doubleClicks === 1"));
    framework::testing::pump_for(std::chrono::milliseconds(500));
    GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window->native_handle()));
    EXPECT_EQ(gdk_window_get_width(toplevel), 420);
    EXPECT_EQ(gdk_window_get_height(toplevel), 440);
    EXPECT_FALSE(gtk_window_is_maximized(window->native_handle()));

    EXPECT_EQ(harness->problems(*window),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    window->destroy();
}

TEST_F(LauncherWindowTest, OnboardingSendsItsCommandUnderItsOwnGrant) {
    core->calls.clear();
    auto* window = harness->open({.label = "onboarding",
                                  .url = "onboarding.html",
                                  .title = "Pimo Capture",
                                  .size = {440, 410}});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(harness->wait_for(*window, "document.querySelector('main button') !== null"));
    EXPECT_TRUE(core->calls.empty());
    auto [x, y] = centre_of(*window, "main button");
    click_at(x, y, 1);
    ASSERT_TRUE(framework::testing::pump_until([] { return !core->calls.empty(); }));
    framework::testing::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(core->calls, std::vector<std::string>{"open_screen_capture_settings"});
    EXPECT_TRUE(
        harness->save_png(*window, std::string(PIMO_SCREENSHOTS) + "/onboarding-webkit.png"));
    EXPECT_EQ(harness->problems(*window),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    window->destroy();
}

}  // namespace
}  // namespace pimo_capture_lib
