// The Settings window's hotkeys in the whole program, assembled in the test process as start-up
// assembles it (every command real, set-up's steps in order), on a desktop of the test's own
// (Xvfb, openbox, a session bus, folders of its own), driven with XTest as a person would: Settings
// opened from the tray's menu, chords recorded in its Shortcuts section and saved, an existing
// chord recorded instead of firing, the new chords working once the window has closed (also closed
// mid-recording), and the page reading the settings again when it comes back to the front.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/settings/settings.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/tray/tray.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/program_desktop.hpp"
#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_lib {
namespace {

namespace fs = std::filesystem;
namespace framework = pimo_framework;
using framework::testing::pump_for;
using framework::testing::pump_until;
using framework::window::Window;
using nlohmann::json;
using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::shortcuts::ShortcutAction;
using namespace std::chrono_literals;

// Generous: the CI machine runs several desktops at once.
constexpr auto kPatience = 60s;

const Hotkey kSuperShift1{.command = true, .shift = true, .key = "Digit1"};
const Hotkey kSuperShift2{.command = true, .shift = true, .key = "Digit2"};
const Hotkey kSuperShift7{.command = true, .shift = true, .key = "Digit7"};
const Hotkey kCtrlAltJ{.control = true, .option = true, .key = "KeyJ"};

class SettingsProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Settings that cannot be read wait at start, beside a copy set aside before.
        program =
            new testing::ProgramOnDesktop("settings-program", false, {}, [](const fs::path& home) {
                const auto config = home / ".config/app.pimo.capture";
                fs::create_directories(config);
                std::ofstream(config / "settings.json") << R"({"fileNamePattern": "Kept {)";
                std::ofstream(config / "settings.invalid.json") << "older";
            });
        harness = &program->harness();
    }

    static void TearDownTestSuite() {
        harness = nullptr;
        delete program;
    }

    static framework::application::Application& app() { return harness->application(); }
    static shortcuts::registry::Hotkeys& hotkeys() {
        return *shell::managed::of(app()).find<shortcuts::registry::Hotkeys>();
    }
    static pimo_capture_core::capture::CaptureService& capture() {
        return shell::managed::of(app()).get<shell::AppState>().capture();
    }

    static bool holds(Window& window, const std::string& condition) {
        auto answer = harness->run(window, "return Boolean(" + condition + ");");
        return answer.value("ok", json(false)) == json(true);
    }
    static bool wait_for(Window& window, const std::string& condition,
                         std::chrono::milliseconds patience = kPatience) {
        return pump_until([&] { return holds(window, condition); }, patience);
    }

    // The work window `label` once the application has shown it, watched by the harness's probe.
    static Window* shown(const std::string& label) {
        Window* window = nullptr;
        pump_until(
            [&] {
                window = app().window(label);
                return window && window->native_handle() &&
                       gtk_widget_get_mapped(GTK_WIDGET(window->native_handle()));
            },
            kPatience);
        if (!window || !harness->watch(*window))
            return nullptr;
        return window;
    }

    // Activates the tray menu's entry `label`, as a click on it does.
    static void tray_entry(const std::string& label) {
        auto shown = tray::refresh_of(app())->tray();
        ASSERT_NE(shown, nullptr);
        GtkMenu* menu = tray::live_menu(*shown);
        ASSERT_NE(menu, nullptr);
        GtkMenuItem* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* each = children; each; each = each->next) {
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(each->data));
            if (text && label == text)
                found = GTK_MENU_ITEM(each->data);
        }
        g_list_free(children);
        ASSERT_NE(found, nullptr) << label;
        gtk_menu_item_activate(found);
    }

    static unsigned long xid_of(Window& window) {
        return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window.native_handle())));
    }
    // Activates the window through the window manager, as a click on it would.
    static void activate(unsigned long xid) {
        std::string command = "timeout 30 xdotool windowactivate --sync " + std::to_string(xid);
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Asks the window to close as the window manager's close button does: WM_DELETE_WINDOW.
    static void close_as_the_window_manager(Window& window) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xid_of(window);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, xid_of(window), False, NoEventMask, &event);
        XSync(display, False);
        XCloseDisplay(display);
    }

    // The point of `element` (a script expression) in root-window pixels.
    static std::pair<int, int> centre_of(Window& window, const std::string& element) {
        auto box = harness->run(window, "const r = (" + element +
                                            ").getBoundingClientRect();"
                                            "return [r.x + r.width / 2, r.y + r.height / 2];");
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.web_view())), &x, &y);
        return {x + static_cast<int>(box["ok"][0].get<double>()),
                y + static_cast<int>(box["ok"][1].get<double>())};
    }

    static std::string key_button(int row) {
        return "document.querySelectorAll('[data-section=shortcuts] [data-shortcut-control]')[" +
               std::to_string(row) + "]?.querySelector('button')";
    }
    static std::string recording(int row) {
        return key_button(row) + "?.getAttribute('aria-pressed') === 'true'";
    }

    // Settings opened from the tray, then its Shortcuts section chosen in the sidebar.
    static Window* open_shortcuts(testing::XPerson& person) {
        tray_entry("Settings…");
        Window* settings = shown("settings");
        if (!settings)
            return nullptr;
        const std::string item =
            "[...document.querySelectorAll('nav[aria-label=Settings] button')]"
            ".find((b) => b.textContent === 'Shortcuts')";
        if (!wait_for(*settings, item + " !== undefined"))
            return nullptr;
        const bool chosen = pump_until(
            [&] {
                auto [x, y] = centre_of(*settings, item);
                person.click(x, y);
                return wait_for(*settings,
                                "document.querySelectorAll('[data-section=shortcuts]:not([hidden]) "
                                "[data-shortcut-control]').length === 6",
                                3s);
            },
            kPatience);
        return chosen ? settings : nullptr;
    }

    // Clicks the key control of `row` until it records and the hotkeys are paused.
    static bool start_recording(Window& settings, testing::XPerson& person, int row) {
        return pump_until(
                   [&] {
                       auto [x, y] = centre_of(settings, key_button(row));
                       person.click(x, y);
                       return wait_for(settings, recording(row), 3s);
                   },
                   kPatience) &&
               pump_until([] { return hotkeys().is_paused(); }, kPatience);
    }

    // Types `keys` while `row` records until the page has taken them; never presses once the
    // recording has ended, when the keys would reach the hotkeys.
    static bool record(Window& settings, testing::XPerson& person, int row,
                       const std::vector<unsigned long>& keys) {
        return pump_until(
            [&] {
                if (holds(settings, recording(row)))
                    person.chord(keys);
                return pump_until([&] { return !holds(settings, recording(row)); }, 3s);
            },
            kPatience);
    }

    // Presses `keys` until a capture is open and its first overlay shows, then Escape until the
    // capture ends; false when no capture opened.
    static bool capture_by(testing::XPerson& person, const std::vector<unsigned long>& keys) {
        if (!pump_until(
                [&] {
                    person.chord(keys);
                    return pump_until([] { return capture().active_session().has_value(); }, 3s);
                },
                kPatience))
            return false;
        const bool overlay = pump_until(
            [] {
                for (auto* window : app().windows())
                    if (window->label().starts_with("overlay-") && window->native_handle() &&
                        gtk_widget_get_mapped(GTK_WIDGET(window->native_handle())))
                        return true;
                return false;
            },
            kPatience);
        EXPECT_TRUE(overlay) << "a capture without an overlay";
        EXPECT_TRUE(pump_until(
            [&] {
                person.chord({XK_Escape});
                return pump_until([] { return !capture().active_session().has_value(); }, 2s);
            },
            kPatience));
        return true;
    }

    // No capture opens within a while after `keys`.
    static bool no_capture_after(testing::XPerson& person, const std::vector<unsigned long>& keys) {
        person.chord(keys);
        return !pump_until([] { return capture().active_session().has_value(); }, 2s);
    }

    static json saved_shortcuts() {
        std::ifstream file(shell::managed::of(app()).get<shell::AppState>().settings().path());
        auto read = json::parse(file, nullptr, false);
        return read.is_object() && read.contains("shortcuts") ? read["shortcuts"] : read;
    }

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline testing::PageHarness* harness = nullptr;
};

TEST_F(SettingsProgram, ChordsRecordedInSettingsAreSavedAndWorkOnceItCloses) {
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    ASSERT_EQ(hotkeys().effective_shortcuts().get(ShortcutAction::CaptureRegion), kSuperShift1);
    Window* settings = open_shortcuts(person);
    ASSERT_NE(settings, nullptr);

    // The capture chord typed while its own control records is the page's: recorded again, no
    // capture.
    ASSERT_TRUE(start_recording(*settings, person, 0));
    ASSERT_TRUE(record(*settings, person, 0, {XK_Super_L, XK_Shift_L, XK_1}));
    EXPECT_TRUE(wait_for(*settings, key_button(0) + ".textContent === 'Shift+Super+1'"));
    EXPECT_TRUE(pump_until([] { return !hotkeys().is_paused(); }, kPatience));
    EXPECT_FALSE(pump_until([] { return capture().active_session().has_value(); }, 2s))
        << "the recorded chord fired";

    // Super+Shift+7 for the region, Ctrl+Alt+J for the active window.
    ASSERT_TRUE(start_recording(*settings, person, 0));
    ASSERT_TRUE(record(*settings, person, 0, {XK_Super_L, XK_Shift_L, XK_7}));
    EXPECT_TRUE(wait_for(*settings, key_button(0) + ".textContent === 'Shift+Super+7'"));
    ASSERT_TRUE(start_recording(*settings, person, 1));
    ASSERT_TRUE(record(*settings, person, 1, {XK_Control_L, XK_Alt_L, XK_j}));
    EXPECT_TRUE(wait_for(*settings, key_button(1) + ".textContent === 'Ctrl+Alt+J'"))
        << harness->run(*settings, "return document.body.innerText;");
    EXPECT_TRUE(pump_until([] { return !hotkeys().is_paused(); }, kPatience));

    auto effective = hotkeys().effective_shortcuts();
    EXPECT_EQ(effective.get(ShortcutAction::CaptureRegion), kSuperShift7);
    EXPECT_EQ(effective.get(ShortcutAction::CaptureActiveWindow), kCtrlAltJ);
    EXPECT_EQ(effective.get(ShortcutAction::CaptureFullScreen), std::nullopt);
    EXPECT_EQ(effective.get(ShortcutAction::OpenMainWindow), std::nullopt);
    EXPECT_EQ(effective.get(ShortcutAction::ToggleRecording), kSuperShift2);
    EXPECT_EQ(effective.get(ShortcutAction::ToggleCamera), std::nullopt);
    EXPECT_TRUE(fs::path(shell::managed::of(app()).get<shell::AppState>().settings().path())
                    .string()
                    .starts_with(program->home().string()));
    EXPECT_EQ(saved_shortcuts(), (json{{"captureRegion",
                                        {{"command", true},
                                         {"control", false},
                                         {"option", false},
                                         {"shift", true},
                                         {"key", "Digit7"}}},
                                       {"captureActiveWindow",
                                        {{"command", false},
                                         {"control", true},
                                         {"option", true},
                                         {"shift", false},
                                         {"key", "KeyJ"}}}}));
    EXPECT_EQ(harness->problems(*settings),
              (json{{"errors", json::array()}, {"violations", json::array()}}));

    // Closed, the new chords open captures and the old one is free.
    close_as_the_window_manager(*settings);
    ASSERT_TRUE(pump_until([] { return app().window("settings") == nullptr; }, kPatience));
    EXPECT_TRUE(capture_by(person, {XK_Super_L, XK_Shift_L, XK_7}));
    EXPECT_TRUE(capture_by(person, {XK_Control_L, XK_Alt_L, XK_j}));
    EXPECT_TRUE(no_capture_after(person, {XK_Super_L, XK_Shift_L, XK_1}));
}

TEST_F(SettingsProgram, ClosedWhileRecordingTheHotkeysWorkAgain) {
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const auto region = hotkeys().effective_shortcuts().get(ShortcutAction::CaptureRegion);
    ASSERT_TRUE(region == kSuperShift7 || region == kSuperShift1);
    const unsigned long region_key = region == kSuperShift7 ? XK_7 : XK_1;
    Window* settings = open_shortcuts(person);
    ASSERT_NE(settings, nullptr);

    ASSERT_TRUE(start_recording(*settings, person, 2));
    close_as_the_window_manager(*settings);
    ASSERT_TRUE(pump_until([] { return app().window("settings") == nullptr; }, kPatience));
    EXPECT_TRUE(pump_until([] { return !hotkeys().is_paused(); }, kPatience));
    EXPECT_TRUE(capture_by(person, {XK_Super_L, XK_Shift_L, region_key}));
    EXPECT_EQ(hotkeys().effective_shortcuts().get(ShortcutAction::CaptureFullScreen), std::nullopt);
}

TEST_F(SettingsProgram, LeavingForAnotherWindowEndsARecordingAndComingBackReadsTheSettingsAgain) {
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    Window* settings = open_shortcuts(person);
    ASSERT_NE(settings, nullptr);
    const std::string camera = key_button(5) + ".textContent";
    ASSERT_TRUE(wait_for(*settings, camera + " === 'Record Shortcut'"));

    // A chord saved behind the page's back, once the page has the focus and has read the
    // settings that came with it, shows only when the page reads them again.
    ASSERT_TRUE(wait_for(*settings, "document.hasFocus()"));
    pump_for(1s);
    const Hotkey ctrl_alt_k{.control = true, .option = true, .key = "KeyK"};
    ASSERT_TRUE(hotkeys().assign(ShortcutAction::ToggleCamera, ctrl_alt_k).has_value());
    ASSERT_TRUE(start_recording(*settings, person, 5));

    // Another program's window to the front: the recording ends and the hotkeys come back.
    pimo_capture_platform_linux::testing::WindowClient other(
        {pimo_capture_platform_linux::testing::TestWindow(2200, 200, 400, 300, 0x808080,
                                                          "Another program")
             .withFrame()});
    activate(other.ids().front());
    ASSERT_EQ(app().window("settings"), settings);
    EXPECT_TRUE(wait_for(*settings, "!(" + recording(5) + ")"));
    EXPECT_TRUE(pump_until([] { return !hotkeys().is_paused(); }, kPatience));
    EXPECT_TRUE(holds(*settings, camera + " === 'Record Shortcut'"));

    activate(xid_of(*settings));
    EXPECT_TRUE(wait_for(*settings, camera + " === 'Ctrl+Alt+K'"))
        << harness->run(*settings, "return " + camera + ";");
    EXPECT_EQ(harness->problems(*settings),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    close_as_the_window_manager(*settings);
    EXPECT_TRUE(pump_until([] { return app().window("settings") == nullptr; }, kPatience));
}

// The whole text of `path`.
std::string read_text(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(SettingsProgram, SettingsThatCouldNotBeReadAreKeptBesideTheEarlierOneAndSettingsSaysWhere) {
    const auto config = program->home() / ".config/app.pimo.capture";
    EXPECT_EQ(read_text(config / "settings.invalid.json"), "older");
    EXPECT_EQ(read_text(config / "settings.invalid-2.json"), R"({"fileNamePattern": "Kept {)");

    settings::window::open_section(app(), settings::SettingsSection::General, true);
    Window* settings = shown("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(wait_for(*settings,
                         "document.querySelector('[data-section=general] [role=alert]')"
                         "?.textContent === \"Your settings couldn't be read, so Pimo Capture "
                         "started with the defaults. The old file is kept as "
                         "~/.config/app.pimo.capture/settings.invalid-2.json.\""))
        << harness->run(*settings, "return document.body.innerText;");
    close_as_the_window_manager(*settings);
    EXPECT_TRUE(pump_until([] { return app().window("settings") == nullptr; }, kPatience));
}

TEST_F(SettingsProgram, TheFileNameCaptionSaysWhichNameCapturesTake) {
    // A pattern written by hand that gives no name: captures take the default one.
    auto& store = shell::managed::of(app()).get<shell::AppState>().settings();
    ASSERT_TRUE(store.update(settings::store::FileNamePattern{"Shot {"}));
    settings::window::open_section(app(), settings::SettingsSection::Saving, true);
    Window* settings = shown("settings");
    ASSERT_NE(settings, nullptr);
    const std::string caption =
        "document.querySelector('[data-section=saving]:not([hidden])')?.textContent ?? ''";
    EXPECT_TRUE(wait_for(*settings, "(" + caption +
                                        ").includes('A { is not closed. Captures take the "
                                        "default name, like \u201cPimo Capture ')"))
        << harness->run(*settings, "return " + caption + ";");

    // Typed as a person types, each accepted prefix is saved: the caption names the one kept.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const std::string field = "document.getElementById('file-name-pattern')";
    ASSERT_TRUE(pump_until(
        [&] {
            auto [x, y] = centre_of(*settings, field);
            person.click(x, y);
            return wait_for(*settings, "document.activeElement === " + field, 3s);
        },
        kPatience));
    person.chord({XK_Control_L, XK_a});
    for (unsigned long key : {XK_c, XK_l, XK_i, XK_p, XK_space})
        person.chord({key});
    person.chord({XK_Shift_L, XK_bracketleft});
    ASSERT_TRUE(wait_for(*settings, field + ".value === 'clip {'"))
        << harness->run(*settings, "return " + field + ".value;");
    EXPECT_TRUE(wait_for(*settings, "(" + caption +
                                        ").includes('A { is not closed. The last valid name is "
                                        "kept: \u201cclip.movo\u201d.')"))
        << harness->run(*settings, "return " + caption + ";");
    EXPECT_EQ(settings::file_name_example(store.get().file_name_pattern), "clip.movo");
    EXPECT_EQ(harness->problems(*settings),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    close_as_the_window_manager(*settings);
    EXPECT_TRUE(pump_until([] { return app().window("settings") == nullptr; }, kPatience));
}

}  // namespace
}  // namespace pimo_capture_lib
