// The tray's live menu and the keys typed into it, in an application on an X desktop of the
// test's own: the menu edited in place or rebuilt, its events, and a working chord typed with
// XTest while the menu holds the keyboard.
#include "app/src/tray/tray.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/src/launcher/state.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"
#include "project-storage/src/store.hpp"

// Xlib defines macros (None, Bool) that clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// GTK, fontconfig and WebKit keep caches and type data for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name and drops a leak when a frame of its stack
    // matches one of these patterns. "libpango" has no ".so" after it, so it also covers libraries
    // such as libpangocairo. A block that project code allocates through GLib is dropped as well.
    return "leak:libfontconfig.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libayatana\n"
           "leak:libdbusmenu\n"
           "leak:libatk\n";
}

namespace pimo_capture_lib::tray {
namespace {

namespace log = pimo_capture_core::log;
namespace registry = shortcuts::registry;
using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::recording::RecordingPhase;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_capture_core::shortcuts::Shortcuts;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;

// Log captures are filtered by this target, so it has to equal the one the tray logs under, or the
// expected messages would not be found.
constexpr std::string_view kTarget = "pimo_capture_lib::tray";

// What the tray reads and what its entries and the hotkeys ran.
struct World {
    // The callbacks given to the tray read the phase and the tool at the moment they are called. A
    // test assigns them here and then calls set_menu or update_in_place to make the menu follow.
    RecordingPhase phase = RecordingPhase::Idle;
    CaptureTool tool = CaptureTool::Screenshot;
    std::vector<std::string> ran;
    // When set, the launch callback returns this error, after it has noted the launch in `ran`.
    std::optional<ipc::IpcError> launch_refusal;
};
// Global because the callbacks are installed once for the whole suite and capture nothing of a
// single test; SetUp resets it.
World world;

// Types through an X connection of its own, apart from GTK's, so the keys pass through the X
// server and its keyboard grabs as those of a real keyboard do. It sends presses and releases
// only; the test has to pump the main loop before GTK sees them.
class KeyboardClient {
  public:
    explicit KeyboardClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~KeyboardClient() { XCloseDisplay(display_); }
    void key(KeySym keysym, bool press) {
        // XTest takes keycodes, so a keysym only picks the key. Modifiers are not implied by it:
        // Shift has to be pressed as a key of its own.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press, CurrentTime);
        // Waits until the server has processed the request, which keeps the presses and releases
        // in order before the next step.
        XSync(display_, False);
    }
    void type(std::vector<KeySym> held, KeySym keysym) {
        // The modifiers go down first and come up last, so they are held for both the press and
        // the release of the main key.
        for (auto each : held)
            key(each, true);
        key(keysym, true);
        key(keysym, false);
        for (auto each : held)
            key(each, false);
    }

  private:
    Display* display_;
};

// One desktop, bus, application and tray serve all tests of the suite. SetUp resets only `world`
// and the menu, so a test that changes anything else shared, such as the hotkeys' pause or the log
// level, has to put it back before it ends.
class TrayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop = new pimo_capture_platform_linux::testing::XDesktop();
        scratch = new pimo_framework::testing::TempFolder("pimo-tray-runtime");
        runtime = scratch->path();
        // GTK and its helpers read these variables while they start, so they are set before the
        // application exists. The memory backend keeps GSettings away from the user's own
        // settings.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // A bus without a StatusNotifier host: the indicator falls back to an XEmbed icon
        // whose menu is our GtkMenu.
        bus = new pimo_framework::testing::SessionBus();
        app = new Application({.id = "app.pimo.tray_test",
                               .name = "Tray Test",
                               .page_scheme = "pimo-app",
                               .arguments = {"tray_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        app->set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                // The path is ignored and every request gets this page. The tests need a Settings
                // window that loads and reloads, not its real contents.
                constexpr std::string_view kPage =
                    "<!doctype html><html><body>settings</body></html>";
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        ASSERT_TRUE(app->start().has_value());
        auto tasks = std::make_shared<shell::tasks::TaskRuntime>(
            shell::tasks::Options{.workers = 1, .blocking = 1});
        shell::managed::of(*app).manage(tasks);
        auto state = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(runtime / "data"));
        state->install_settings(settings::store::SettingsStore::load(runtime / "config", nullptr));
        shell::managed::of(*app).manage(state);
        // One chord is in force, Command+Shift+Digit1, which the keyboard tests type as
        // Super+Shift+1. `saved` has no chords, and `write` reports success without keeping
        // anything. A hotkey that fires shows up as "capture" or "main" in world.ran.
        auto hotkeys = registry::install(
            *app,
            {.in_force =
                 [] {
                     return Shortcuts({{ShortcutAction::CaptureRegion,
                                        Hotkey{.command = true, .shift = true, .key = "Digit1"}}});
                 },
             .saved = [] { return Shortcuts(); },
             .write = [](const Shortcuts&) -> std::expected<void, std::string> { return {}; }},
            nullptr,
            {.begin_capture = [](auto) { world.ran.push_back("capture"); },
             .present_main = [] { world.ran.push_back("main"); }});
        ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
        (*hotkeys)->register_saved();
        // Connects keys typed in an open menu with the registry; the chord tests below depend on
        // it, since the menu then holds the keyboard.
        registry::listen_to_menu_keys(*state->platform(), *hotkeys);
        refresh = std::make_shared<MenuRefresh>(*app);
        auto installed = install(
            *app, *refresh, tasks,
            {.shortcuts = [registry = *hotkeys] { return registry->effective_shortcuts(); },
             .recording_phase = [] { return world.phase; },
             .capture_tool = [] { return world.tool; },
             .launch = [](CaptureTool, CaptureSource) -> std::expected<void, ipc::IpcError> {
                 // Noted before the refusal is looked at, so a refused launch still counts as one
                 // that reached its action.
                 world.ran.push_back("launch");
                 if (world.launch_refusal)
                     return std::unexpected(*world.launch_refusal);
                 return {};
             }});
        ASSERT_TRUE(installed.has_value()) << installed.error();
        tray = *installed;
    }
    static void TearDownTestSuite() {
        // The tray and its refresher are let go first, then the managed state, then the
        // application they were built on. The bus and the desktop outlive the application that is
        // connected to them, and the folder with its data goes last.
        tray.reset();
        refresh.reset();
        shell::managed::forget(*app);
        delete app;
        delete bus;
        delete desktop;
        delete scratch;
    }
    void SetUp() override {
        // The reset has to come before set_menu, which reads `world`: every test then starts from
        // the idle Screenshot menu.
        world = {};
        set_menu(*tray);
    }

    // The label and sensitivity of each item of `menu`, in order ("" for separators).
    static std::vector<std::string> items(GtkMenu* menu) {
        std::vector<std::string> out;
        // The caller owns the returned list but not the widgets in it, so g_list_free releases the
        // links alone and the items stay with the menu.
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* each = children; each; each = each->next) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(each->data));
            std::string line = label ? label : "";
            if (!gtk_widget_get_sensitive(GTK_WIDGET(each->data)))
                line += ", off";
            out.push_back(line);
        }
        g_list_free(children);
        return out;
    }

    // As the indicator's XEmbed fallback does: the menu pops up over a window of ours and grabs
    // the keyboard.
    static void pop_up(GtkMenu* menu) {
        // Made on the first call and kept for the rest of the process, so later pop-ups use the
        // same window.
        static GtkWidget* anchor = [] {
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
            gtk_widget_show(window);
            return window;
        }();
        ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(anchor) == TRUE; }));
        // Being mapped is GTK's own view of the window. The pause gives the X server time to show
        // it, because X refuses a keyboard grab on a window that is not viewable.
        pump_for(std::chrono::milliseconds(200));
        // No input event opened the menu, so there is no trigger event to pass.
        gtk_menu_popup_at_widget(menu, anchor, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                                 nullptr);
        ASSERT_TRUE(pump_until([menu] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
        pump_for(std::chrono::milliseconds(100));
    }

    // Plain pointers, so that TearDownTestSuite decides the order of destruction instead of
    // leaving it to the end of the process.
    static inline pimo_capture_platform_linux::testing::XDesktop* desktop = nullptr;
    static inline pimo_framework::testing::SessionBus* bus = nullptr;
    static inline pimo_framework::testing::TempFolder* scratch = nullptr;
    static inline std::filesystem::path runtime;
    static inline Application* app = nullptr;
    static inline std::shared_ptr<MenuRefresh> refresh;
    static inline std::shared_ptr<TrayState> tray;
};

TEST_F(TrayTest, ThePhaseEditsTheSameMenuInPlaceUntilItsShapeChanges) {
    world.phase = RecordingPhase::Recording;
    world.tool = CaptureTool::Recorder;
    set_menu(*tray);
    // The address serves as the menu's identity: an unchanged pointer means an edit in place, a
    // different one a rebuild.
    GtkMenu* shown = live_menu(*tray);
    ASSERT_NE(shown, nullptr);
    // Three launch entries, a separator and "Select Mode" come first, which makes item 5 the
    // status entry.
    EXPECT_EQ(items(shown)[5], "Stop Recording");

    world.phase = RecordingPhase::Pausing;
    update_in_place(*tray);
    EXPECT_EQ(live_menu(*tray), shown) << "rebuilt for a label";
    EXPECT_EQ(items(shown)[5], "Pausing…, off");
    world.phase = RecordingPhase::Recording;
    update_in_place(*tray);
    EXPECT_EQ(live_menu(*tray), shown);
    EXPECT_EQ(items(shown)[5], "Stop Recording");

    world.phase = RecordingPhase::Idle;
    // Idle has no status entry, so the shape changes and update_in_place has to rebuild by itself.
    // From here `shown` is only compared as an address and not read, since its menu has been
    // replaced.
    update_in_place(*tray);
    EXPECT_NE(live_menu(*tray), shown) << "the status entry went without a rebuild";
    EXPECT_EQ(items(live_menu(*tray))[0], "Region");
}

TEST_F(TrayTest, MenuEventsReachTheirActionsAndUnknownIdsAreLoggedOnce) {
    log::set_level(log::Level::Debug);
    log::Capture lines;
    // Neither this id nor the next one belongs to the tray, yet only "no-such-item" is expected in
    // the log. The whole list of messages is compared, so a warning about "app-settings" would
    // fail the test.
    app->raise_menu_event("app-settings");
    app->raise_menu_event("no-such-item");
    // A refusal is logged and goes no further: the launch was tried once and nothing else ran.
    world.launch_refusal = ipc::IpcError::busy();
    app->raise_menu_event("launch-screenshot-region");
    EXPECT_EQ(lines.messages(kTarget),
              (std::vector<std::string>{"unknown tray menu item no-such-item",
                                        "tray launch refused: Busy"}));
    EXPECT_EQ(world.ran, (std::vector<std::string>{"launch"}));
    log::set_level(log::Level::Info);
}

TEST_F(TrayTest, AWorkingChordTypedInTheOpenMenuClosesItAndRunsOnce) {
    KeyboardClient keyboard(desktop->display());
    GtkMenu* menu = live_menu(*tray);
    pop_up(menu);
    // Arrows stay the menu's.
    keyboard.type({}, XK_Down);
    // That the menu stays open is no event to wait for, so the keys get a fixed time to take
    // effect before the checks.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(menu)));
    EXPECT_NE(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)), nullptr);

    // Super stands for the chord's Command, and XK_1 picks the key that the chord calls "Digit1".
    keyboard.type({XK_Super_L, XK_Shift_L}, XK_1);
    EXPECT_TRUE(pump_until([menu] { return !gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
    // The menu is closed already; the extra time lets a second run show itself. The list must hold
    // exactly one "capture", which fails for none as well as for two.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(world.ran, (std::vector<std::string>{"capture"}));
}

TEST_F(TrayTest, EscapeAndUnclaimedChordsStayTheMenusAndAPauseClaimsNothing) {
    KeyboardClient keyboard(desktop->display());
    auto hotkeys = shell::managed::of(*app).find<registry::Hotkeys>();
    // Set directly on the hotkeys, so no window is involved and the test itself has to end the
    // pause.
    hotkeys->set_paused(true);
    GtkMenu* menu = live_menu(*tray);
    pop_up(menu);
    // The same chord that closes the menu and captures when the hotkeys are not paused.
    keyboard.type({XK_Super_L, XK_Shift_L}, XK_1);
    keyboard.type({XK_Control_L}, XK_q);  // a key without a hotkey
    pump_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(menu)));
    keyboard.type({}, XK_Escape);
    EXPECT_TRUE(pump_until([menu] { return !gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
    hotkeys->set_paused(false);
    // Pumped once more after the pause has ended, so a chord that was merely held back would still
    // run and be noticed.
    pump_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(world.ran.empty());
}

TEST_F(TrayTest, ThePauseEndsWhenTheSettingsWindowGoesOrLoadsAgain) {
    auto hotkeys = shell::managed::of(*app).find<registry::Hotkeys>();
    auto open_settings = [] {
        auto made = app->create_window({.label = "settings", .url = "settings.html"});
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(pimo_framework::testing::wait_for_page(**made));
        return *made;
    };
    auto* settings = open_settings();
    // Pausing through the registry function also watches the Settings window, which is what ends
    // the pause here; setting it on the hotkeys directly would not.
    registry::set_paused(*app, refresh, true);
    ASSERT_TRUE(hotkeys->is_paused());
    webkit_web_view_reload(settings->web_view());
    EXPECT_TRUE(pump_until([&] { return !hotkeys->is_paused(); })) << "a reload kept the pause";
    // The reload has to finish before the next pause, or the rest of the same load could end that
    // one too.
    ASSERT_TRUE(pimo_framework::testing::wait_for_page(*settings));

    registry::set_paused(*app, refresh, true);
    registry::set_paused(*app, refresh, true);  // the window is watched once
    // `settings` must not be used after this, until a new window is assigned to it.
    settings->destroy();
    EXPECT_TRUE(pump_until([&] { return !hotkeys->is_paused(); })) << "a closed window kept it";

    // A new Settings window is watched too.
    settings = open_settings();
    registry::set_paused(*app, refresh, true);
    settings->destroy();
    EXPECT_TRUE(pump_until([&] { return !hotkeys->is_paused(); }));
    // Waits until the window is really gone, so the next test starts with none open.
    EXPECT_TRUE(pump_until([] { return app->windows().empty(); }));
}

// The menu is rebuilt whether the tool was saved or not (it shows the saved one), but only a saved
// tool is told to the pages. No event is mounted here, so an emission shows as its warning.
TEST_F(TrayTest, AToolWriteRebuildsTheMenuAndOnlyASavedToolIsAnnounced) {
    auto& store = shell::managed::of(*app).get<shell::AppState>().settings();
    // Selects a tool, waits for a new menu, and returns the outcome together with what the
    // launcher logged meanwhile. The capture ends with each call, so the two selections don't see
    // each other's messages.
    auto select = [](CaptureTool tool) {
        GtkMenu* before = live_menu(*tray);
        log::Capture lines;
        auto chosen = launcher::select_tool(*app, *refresh, tool);
        EXPECT_TRUE(pump_until([before] { return live_menu(*tray) != before; })) << "not rebuilt";
        return std::pair{chosen, lines.messages("pimo_capture_lib::launcher")};
    };

    const auto [saved, announced] = select(CaptureTool::Recorder);
    EXPECT_TRUE(saved.has_value());
    // One warning stands for one announcement.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_TRUE(announced[0].starts_with("capture mode event failed")) << announced[0];
    EXPECT_EQ(store.get().capture_tool, CaptureTool::Recorder);

    // The temporary file the store writes through is a folder: the write fails.
    auto blocker = store.path();
    blocker.replace_extension("json.tmp");
    // The folder inside keeps the blocking folder from being empty, so it can't be cleared away by
    // a plain remove or replaced by a rename.
    std::filesystem::create_directories(blocker / "inside");
    const auto [failed, silent] = select(CaptureTool::Screenshot);
    // Removed before the checks, because a failing ASSERT would leave the test and the folder
    // would stay behind.
    std::filesystem::remove_all(blocker);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ipc::IpcError::Kind::Internal);
    EXPECT_TRUE(silent.empty()) << silent.front();
    // The failed write must not leave the new tool in memory either: the store still gives the one
    // saved before.
    EXPECT_EQ(store.get().capture_tool, CaptureTool::Recorder);
}

}  // namespace
}  // namespace pimo_capture_lib::tray
