// A capture hotkey typed on an X desktop of the test's own (Xvfb with two monitors, openbox)
// opens one capture session through the capture-start worker, with the overlay stand-in pages.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/src/capture/capture.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/pages.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/tests/support/page_harness.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Xlib defines macros (None, Bool) that clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libatk\n";
}

namespace pimo_capture_lib::capture {
namespace {

namespace registry = shortcuts::registry;
using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_capture_core::shortcuts::Shortcuts;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;
using Application = pimo_framework::application::Application;

class HotkeyCapture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new pimo_capture_platform_linux::testing::XDesktop();
        // A bus of the suite's own that starts no service, so no desktop portal mounts its
        // folders inside the suite's cache (the runtime folder when none is set).
        bus_ = new pimo_framework::testing::SessionBus;
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        gtk_init(nullptr, nullptr);
        data_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                          ("hotkey-capture-test-" + std::to_string(getpid())));
        testing::HarnessOptions options;
        options.assemble = [](Application& app) {
            auto store = shell::pages::resolver(
                shell::pages::Source::embedded(shell::pages::embedded_assets()), "");
            auto stand_ins =
                shell::pages::resolver(shell::pages::Source::folder(PIMO_CAPTURE_TEST_PAGES), "");
            app.set_assets([store, stand_ins](std::string_view path) {
                auto found = stand_ins(path);
                return found ? found : store(path);
            });
            auto& states = shell::managed::of(app);
            auto state = shell::AppState::create(
                pimo_capture_project_storage::DocumentStore::in_data_folder(*data_));
            auto tasks = std::make_shared<shell::tasks::TaskRuntime>();
            states.manage(state);
            states.manage(std::make_shared<shell::shutdown::Shutdown>(shell::shutdown::Steps{}));
            states.manage(tasks);
            shell(app).hooks.start_worker = [&tasks = *tasks, &state = *state](
                                                Application& app, std::uint64_t token,
                                                CaptureMode mode, bool exclude) {
                launcher::start_on_worker(app, tasks, state, token, mode, exclude);
            };
            // The test closes its session itself: the watchdog must never judge it.
            shell(app).watchdog_delay = std::chrono::hours(1);
        };
        harness_ = new testing::PageHarness(std::move(options));
        auto& app = harness_->application();
        prewarm_overlays(app, *shell::platform::adapter(app));
        pump_until([&] { return overlay_windows(app).size() == 2; });
        auto hotkeys = registry::install(
            app,
            {.in_force =
                 [] {
                     return Shortcuts({{ShortcutAction::CaptureRegion,
                                        Hotkey{.command = true, .shift = true, .key = "Digit1"}}});
                 },
             .saved = [] { return Shortcuts(); },
             .write = [](const Shortcuts&) -> std::expected<void, std::string> { return {}; }},
            nullptr, {.begin_capture = [&app](CaptureMode mode) { begin(app, mode); }});
        ASSERT_TRUE(hotkeys.has_value()) << hotkeys.error();
        (*hotkeys)->register_saved();
    }
    static void TearDownTestSuite() {
        // The shell's state goes while the application lives: it stops a watchdog still armed.
        shell::managed::forget(harness_->application());
        delete harness_;
        std::filesystem::remove_all(*data_);
        delete data_;
        delete desktop_;
        delete bus_;
    }

    static inline pimo_capture_platform_linux::testing::XDesktop* desktop_ = nullptr;

    static inline pimo_framework::testing::SessionBus* bus_ = nullptr;
    static inline std::filesystem::path* data_ = nullptr;
    static inline testing::PageHarness* harness_ = nullptr;
};

TEST_F(HotkeyCapture, APressOfTheCaptureChordOpensOneRegionSession) {
    auto& app = harness_->application();
    auto& service = shell::managed::of(app).get<shell::AppState>().capture();
    Display* keyboard = XOpenDisplay(desktop_->display().c_str());
    ASSERT_NE(keyboard, nullptr);
    auto key = [keyboard](KeySym keysym, bool press) {
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, keysym), press, CurrentTime);
        XSync(keyboard, False);
    };
    key(XK_Super_L, true);
    key(XK_Shift_L, true);
    key(XK_1, true);
    ASSERT_TRUE(pump_until([&] { return service.active_session().has_value(); }));
    const auto opened = service.active_session();
    EXPECT_EQ(opened->frames.size(), 2u);
    // The release, and a second press while the session is open, open nothing more.
    key(XK_1, false);
    key(XK_1, true);
    key(XK_1, false);
    key(XK_Shift_L, false);
    key(XK_Super_L, false);
    pump_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(service.active_session().has_value());
    EXPECT_EQ(service.active_session()->id, opened->id);
    XCloseDisplay(keyboard);

    // Cancelling another session, as a stale overlay page would, leaves this one as it was.
    const auto binding = shell(app).binding();
    ASSERT_TRUE(binding.has_value());
    EXPECT_FALSE(close(app, SessionId{opened->id.value + 1}, CloseReason::Cancelled));
    pump_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(service.active_session().has_value());
    EXPECT_EQ(service.active_session()->id, opened->id);
    EXPECT_EQ(shell(app).binding(), binding);

    EXPECT_TRUE(close(app, opened->id, CloseReason::Cancelled));
    pimo_capture_platform_linux::window::yield_focus(opened->id.value);
    pump_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace pimo_capture_lib::capture
