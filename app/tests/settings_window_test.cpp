// The Settings page from the store in the program's own WebKitGTK window, on an X desktop of the
// test's own with openbox, driven with XTest and xdotool as a person would: chords typed on the
// real keyboard reach the recorder with the flags of the keys that hold them, leaving the window
// and coming back reads the settings again, and a reload mid-recording resumes the hotkeys. The
// commands are answered by a stand-in core.
#include <gtest/gtest.h>

#include <cstdlib>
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
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using testing::PageHarness;
namespace framework = pimo_framework;

// Builds a hotkey in the form the page sends and reads. `hotkey("Digit7", true, false, false,
// true)` is Super+Shift+7: command and shift are true, control and option false. The key is named
// by its place on the keyboard, not by the character it types.
json hotkey(const std::string& key, bool command, bool control, bool option, bool shift) {
    return {{"command", command},
            {"control", control},
            {"option", option},
            {"shift", shift},
            {"key", key}};
}

// What the stand-in core answers and what it was asked. Command handlers run on the main thread.
struct StandInCore {
    // Six rows, the number SetUp waits for, so adding one here means changing the counts in the
    // page queries too. The tests pick rows by index: 0 is captureRegion, 1 captureActiveWindow.
    // No handler changes this view, so a new read gives back the original shortcuts even after
    // `set_shortcut`.
    json view = {
        {"shortcuts",
         json::array(
             {{{"action", "captureRegion"},
               {"hotkey", hotkey("Digit1", true, false, false, true)},
               {"problem", nullptr}},
              {{"action", "captureActiveWindow"}, {"hotkey", nullptr}, {"problem", nullptr}},
              {{"action", "captureFullScreen"}, {"hotkey", nullptr}, {"problem", nullptr}},
              {{"action", "openMainWindow"}, {"hotkey", nullptr}, {"problem", nullptr}},
              {{"action", "toggleRecording"}, {"hotkey", nullptr}, {"problem", nullptr}},
              {{"action", "toggleCamera"}, {"hotkey", nullptr}, {"problem", nullptr}}})},
        {"showInDock", nullptr},
        {"saveFolder", "~/Pictures"},
        {"fileNamePattern", "Pimo {date}"},
        {"fileNameExample", "Pimo 2026-12-14.movo"},
        {"recording",
         {{"quality", "balanced"},
          {"countdownSeconds", 3},
          {"keystrokes", "off"},
          {"audio", {{"systemAudio", "off"}, {"microphone", "off"}}},
          {"camera", nullptr}}},
        {"checkForUpdates", true}};
    int settings_reads = 0;
    std::vector<std::string> shortcuts;  // the arguments of each set_shortcut
    std::vector<std::string> pauses;     // the arguments of each set_hotkeys_paused
};

// Global because the command handlers capture nothing and reach the core through it; it must be
// set before the harness runs and outlive it.
StandInCore* core = nullptr;

// Presses the keys in the given order, so the modifiers are already down when the last key
// arrives. XTest takes keycodes, so each keysym is first looked up in the server's current keymap.
void key_chord(const std::vector<KeySym>& keys) {
    Display* display = XOpenDisplay(nullptr);
    // An ASSERT in a helper leaves only the helper: the test itself goes on after the failure.
    ASSERT_NE(display, nullptr);
    for (KeySym key : keys) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        XSync(display, False);
        // Runs the loop between presses, so the page handles each key while the earlier ones are
        // held.
        framework::testing::pump_for(std::chrono::milliseconds(30));
    }
    // Released in reverse: for Super, Shift, 7 the 7 goes up first and Super last, so the
    // modifiers outlast the key they belong to.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    framework::testing::pump_for(std::chrono::milliseconds(50));
}

void click_at(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The position is in root window pixels, and -1 means the screen the pointer is on. The move
    // is delivered before the button goes down, so the press lands on what is under the new
    // position.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    framework::testing::pump_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    framework::testing::pump_for(std::chrono::milliseconds(50));
}

class SettingsWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One monitor covers the whole desktop. The desktop and the bus are there before the
        // harness starts its application.
        desktop = new pimo_capture_platform_linux::testing::XDesktop(
            {.width = 1280, .height = 800, .monitors = {{"S", 0, 0, 1280, 800, true}}});
        bus = new framework::testing::SessionBus;
        core = new StandInCore;
        testing::HarnessOptions options;
        options.assemble = [](framework::application::Application& app) {
            ipc::grant_capabilities(app.capabilities());
            ipc::allow_page_events(app);
        };
        // Adapts a short body to the handler signature. The handler takes the call and responder
        // by value and passes them on as named objects, which is why the bodies can take both by
        // `auto&`.
        auto answer = [](auto body) {
            return [body](framework::commands::Call call,
                          framework::commands::Responder responder) { body(call, responder); };
        };
        options.commands["get_settings"] = answer([](auto&, auto& responder) {
            ++core->settings_reads;
            responder.resolve(core->view.dump());
        });
        options.commands["set_shortcut"] = answer([](auto& call, auto& responder) {
            // The raw arguments are kept as text; the tests parse them or compare them as they
            // are.
            core->shortcuts.push_back(call.args_json);
            responder.resolve("null");
        });
        options.commands["set_hotkeys_paused"] = answer([](auto& call, auto& responder) {
            core->pauses.push_back(call.args_json);
            responder.resolve("null");
        });
        options.commands["window_title_bar"] =
            answer([](auto&, auto& responder) { responder.resolve("null"); });
        // Answers are JSON text, so the string carries its own quotes.
        options.commands["login_item_status"] =
            answer([](auto&, auto& responder) { responder.resolve(R"("disabled")"); });
        harness = new PageHarness(std::move(options));
    }
    static void TearDownTestSuite() {
        // The harness goes first because its handlers use `core`, and the bus and desktop go last,
        // after the application that ran on them.
        delete harness;
        harness = nullptr;
        delete core;
        core = nullptr;
        delete bus;
        delete desktop;
    }

    void SetUp() override {
        // Cleared before the window opens, because loading the page already reads the settings and
        // the tests compare the pauses exactly.
        core->settings_reads = 0;
        core->shortcuts.clear();
        core->pauses.clear();
        window = harness->open({.label = "settings",
                                .url = "settings.html?section=shortcuts",
                                .title = "Pimo Capture Settings",
                                .size = {760, 560}});
        ASSERT_NE(window, nullptr);
        // The rows come from the `get_settings` answer, so six buttons mean it has been drawn.
        // Only then is the window focused, which the typed keys need to reach it.
        ASSERT_TRUE(harness->wait_for(*window,
                                      "document.querySelectorAll('[data-shortcut-control] "
                                      "button').length === 6"));
        focus(*window);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed, so there may be no window.
        if (window) {
            // Makes every test also fail on a script error or violation the page recorded; read
            // before the window is destroyed, since the page holds the answer.
            EXPECT_EQ(harness->problems(*window),
                      (json{{"errors", json::array()}, {"violations", json::array()}}));
            window->destroy();
        }
    }

    static unsigned long xid_of(framework::window::Window& of) {
        // The GDK window exists only once the widget is realized, so the window has to be shown
        // before this is called.
        return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(of.native_handle())));
    }
    // Activates the window through the window manager, as a click on it would.
    static void focus(framework::window::Window& of) {
        // `--sync` waits until the window is active, and `system` blocks this thread meanwhile, so
        // the pump afterwards lets GTK and the page take in the focus change. A missing xdotool
        // fails the assertion as well.
        std::string command = "xdotool windowactivate --sync " + std::to_string(xid_of(of));
        ASSERT_EQ(std::system(command.c_str()), 0);
        framework::testing::pump_for(std::chrono::milliseconds(200));
    }

    // Clicks the shortcut control of row `index` and waits until it records.
    void start_recording(int index) {
        std::string button = "document.querySelectorAll('[data-shortcut-control] > button')[" +
                             std::to_string(index) + "]";
        // The button's middle is relative to the page's viewport, so the web view's origin on the
        // desktop is added: an origin of (260, 150) and a middle of (300.5, 120) give a click at
        // (560, 270), the fraction cut off. Page pixels are added to desktop pixels unscaled,
        // which holds at a scale of 1.
        auto box = harness->run(*window, "const r = " + button +
                                             ".getBoundingClientRect();"
                                             "return [r.x + r.width / 2, r.y + r.height / 2];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->web_view())), &x, &y);
        click_at(x + box["ok"][0].get<int>(), y + box["ok"][1].get<int>());
        // Returns once the button reports itself pressed, so a chord typed next isn't sent before
        // recording has begun.
        ASSERT_TRUE(
            harness->wait_for(*window, button + ".getAttribute('aria-pressed') === 'true'"));
    }

    static pimo_capture_platform_linux::testing::XDesktop* desktop;
    static framework::testing::SessionBus* bus;
    static PageHarness* harness;
    // Not static: GoogleTest makes a new fixture for each test, so this starts out null.
    framework::window::Window* window = nullptr;
};

pimo_capture_platform_linux::testing::XDesktop* SettingsWindowTest::desktop = nullptr;
framework::testing::SessionBus* SettingsWindowTest::bus = nullptr;
PageHarness* SettingsWindowTest::harness = nullptr;

TEST_F(SettingsWindowTest, ChordsTypedOnTheKeyboardCarryTheFlagsOfTheirKeys) {
    start_recording(0);
    key_chord({XK_Super_L, XK_Shift_L, XK_7});
    // The first chord must be saved before the second recording starts, which keeps the order of
    // `shortcuts` fixed.
    ASSERT_TRUE(framework::testing::pump_until([] { return core->shortcuts.size() == 1; }));

    // Alt shares its modifier with Meta in this keymap: the chord is Control and Alt, not Super.
    start_recording(1);
    key_chord({XK_Control_L, XK_Alt_L, XK_j});
    ASSERT_TRUE(framework::testing::pump_until([] { return core->shortcuts.size() == 2; }));

    std::vector<json> saved;
    for (const auto& args : core->shortcuts)
        saved.push_back(json::parse(args));
    EXPECT_EQ(saved, (std::vector<json>{{{"action", "captureRegion"},
                                         {"hotkey", hotkey("Digit7", true, false, false, true)}},
                                        {{"action", "captureActiveWindow"},
                                         {"hotkey", hotkey("KeyJ", false, true, true, false)}}}));
    EXPECT_TRUE(harness->wait_for(
        *window,
        "document.querySelectorAll('[data-shortcut-control] > button')[1].textContent "
        "=== 'Ctrl+Alt+J'"));
    EXPECT_TRUE(harness->save_png(*window, std::string(PIMO_SCREENSHOTS) + "/settings-webkit.png"));
    // The hotkeys come back after the second chord is saved, a moment after its label shows.
    EXPECT_TRUE(framework::testing::pump_until([] { return core->pauses.size() >= 4; }));
    // Each recording pauses the hotkeys once and resumes them once, so two recordings give four
    // calls in strict alternation.
    EXPECT_EQ(core->pauses,
              (std::vector<std::string>{R"({"paused":true})", R"({"paused":false})",
                                        R"({"paused":true})", R"({"paused":false})"}));
}

TEST_F(SettingsWindowTest, LeavingTheWindowCancelsAndComingBackReadsTheSettingsAgain) {
    // Waits for the read made on loading, so that it is part of the baseline and can't pass for
    // the one made on coming back.
    ASSERT_TRUE(framework::testing::pump_until([] { return core->settings_reads >= 1; }));
    const int reads = core->settings_reads;
    start_recording(2);

    // A second toplevel of this process takes the focus. It is shown and the loop run first, so
    // that it has an X window for xdotool to activate.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 120);
    gtk_widget_show_all(other);
    framework::testing::pump_for(std::chrono::milliseconds(200));
    std::string command = "xdotool windowactivate --sync " +
                          std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(other)));
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(harness->wait_for(*window,
                                  "document.querySelectorAll('[data-shortcut-control] > button')[2]"
                                  ".getAttribute('aria-pressed') === 'false'"));

    focus(*window);
    EXPECT_TRUE(framework::testing::pump_until([&] { return core->settings_reads > reads; }));
    // Destroyed only after the settings were read again, so its closing can't be what brought the
    // focus back.
    gtk_widget_destroy(other);
    // The abandoned recording saved nothing, and its pause was followed by a single resume.
    EXPECT_TRUE(core->shortcuts.empty());
    EXPECT_EQ(core->pauses,
              (std::vector<std::string>{R"({"paused":true})", R"({"paused":false})"}));
}

TEST_F(SettingsWindowTest, AReloadMidRecordingResumesTheHotkeys) {
    start_recording(4);
    // The pause has to reach the core before the reload; otherwise the second call waited for
    // below might not be the resume.
    ASSERT_TRUE(framework::testing::pump_until([] { return core->pauses.size() == 1; }));
    // Reloading from a timer lets the script return its answer first; a direct reload could take
    // the page away under the running call.
    harness->run(*window, "setTimeout(() => location.reload(), 0); return null;");
    EXPECT_TRUE(framework::testing::pump_until([] { return core->pauses.size() == 2; }));
    EXPECT_EQ(core->pauses,
              (std::vector<std::string>{R"({"paused":true})", R"({"paused":false})"}));
    // Waits until the reloaded page has drawn its rows, so TearDown reads the problems of a
    // finished page.
    ASSERT_TRUE(harness->wait_for(*window,
                                  "document.querySelectorAll('[data-shortcut-control] "
                                  "button').length === 6"));
}

}  // namespace
}  // namespace pimo_capture_lib
