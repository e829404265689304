// A capture hotkey pressed through XTest on two 3840 × 2160 monitors, timed from the press until
// the capture-start worker holds the frozen frame of every monitor (the session is open). In the
// same run `scrot` grabs one monitor to a file in memory (its time includes PNG encoding). Prints
// the median milliseconds of each and the ratio against scrot.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/src/capture.hpp"
#include "app/src/launcher_state.hpp"
#include "app/src/managed.hpp"
#include "app/src/pages.hpp"
#include "app/src/shortcuts_registry.hpp"
#include "app/src/shutdown.hpp"
#include "app/src/state.hpp"
#include "app/src/tasks.hpp"
#include "app/tests/support/page_harness.hpp"
#include "bench/median.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace app_lib = pimo_capture_lib;
namespace capture = pimo_capture_lib::capture;
using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_capture_core::shortcuts::Shortcuts;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 7;

// The capture session's application with the overlay stand-in pages. Page events are not mounted:
// the announcements after the timed point fail and are logged, which the figure does not include.
std::unique_ptr<app_lib::testing::PageHarness> make_application(const std::filesystem::path& data) {
    app_lib::testing::HarnessOptions options;
    options.assemble = [data](Application& app) {
        namespace pages = app_lib::pages;
        auto store = pages::resolver(pages::Source::embedded(pages::embedded_assets()), "");
        auto stand_ins = pages::resolver(pages::Source::folder(PIMO_CAPTURE_TEST_PAGES), "");
        app.set_assets([store, stand_ins](std::string_view path) {
            auto found = stand_ins(path);
            return found ? found : store(path);
        });
        auto& states = app_lib::managed::of(app);
        states.manage(app_lib::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(data)));
        states.manage(std::make_shared<app_lib::shutdown::Shutdown>(app_lib::shutdown::Steps{}));
        states.manage(std::make_shared<app_lib::tasks::TaskRuntime>());
        capture::shell(app).hooks.start_worker = &capture::start_on_worker;
    };
    return std::make_unique<app_lib::testing::PageHarness>(std::move(options));
}

}  // namespace

int main() {
    XDesktopOptions options;
    options.width = 2 * kWidth;
    options.height = kHeight;
    options.monitors = {{"A", 0, 0, kWidth, kHeight, true},
                        {"B", kWidth, 0, kWidth, kHeight, false}};
    XDesktop desktop(options);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display for GTK\n");
        return 1;
    }
    const auto scratch = std::filesystem::path("/dev/shm") /
                         ("pimo-hotkey-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    int status = 0;
    {
        auto harness = make_application(scratch / "data");
        auto& app = harness->application();
        capture::prewarm_overlays(app);
        pump_until([&] { return capture::overlay_windows(app).size() == 2; });
        auto hotkeys = app_lib::shortcuts::registry::install(
            app,
            {.in_force =
                 [] {
                     return Shortcuts({{ShortcutAction::CaptureRegion,
                                        Hotkey{.command = true, .shift = true, .key = "Digit1"}}});
                 },
             .saved = [] { return Shortcuts(); },
             .write = [](const Shortcuts&) -> std::expected<void, std::string> { return {}; }},
            nullptr,
            {.begin_capture = [&app](capture::CaptureMode mode) { capture::begin(app, mode); }});
        if (!hotkeys) {
            std::fprintf(stderr, "no hotkeys: %s\n", hotkeys.error().c_str());
            return 1;
        }
        (*hotkeys)->register_saved();

        auto& service = app_lib::managed::of(app).get<app_lib::AppState>().capture();
        Display* keyboard = XOpenDisplay(desktop.display().c_str());
        auto key = [keyboard](KeySym keysym, bool press) {
            XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, keysym), press, CurrentTime);
            XFlush(keyboard);
        };
        bool every_frame = true;
        // Untimed between runs: the keys let go and the last session closed and settled.
        auto settle = [&] {
            key(XK_1, false);
            key(XK_Shift_L, false);
            key(XK_Super_L, false);
            XSync(keyboard, False);
            if (auto open = service.active_session()) {
                every_frame = every_frame && open->frames.size() == 2;
                (void)capture::close(app, open->id, capture::CloseReason::Cancelled);
                pimo_capture_platform_linux::window::yield_focus(open->id.value);
            }
            pump_for(std::chrono::milliseconds(300));
        };
        bool opened = true;
        const double hotkey = pimo_bench::median_ms(kRuns, settle, [&] {
            key(XK_Super_L, true);
            key(XK_Shift_L, true);
            key(XK_1, true);
            opened = pump_until([&] { return service.active_session().has_value(); },
                                std::chrono::seconds(10)) &&
                     opened;
        });
        settle();
        XCloseDisplay(keyboard);
        if (!opened || !every_frame) {
            std::fprintf(stderr, "the hotkey did not open a session holding both frames\n");
            status = 1;
        }

        const auto shot = scratch / "shot.png";
        const std::string command = "scrot -a 0,0," + std::to_string(kWidth) + "," +
                                    std::to_string(kHeight) + " " + shot.string();
        bool shot_ok = true;
        const double scrot = pimo_bench::median_ms(
            kRuns, [&] { std::filesystem::remove(shot); },
            [&] { shot_ok = std::system(command.c_str()) == 0 && shot_ok; });
        if (!shot_ok || !std::filesystem::exists(shot)) {
            std::fprintf(stderr, "scrot failed\n");
            status = 1;
        }

        std::printf("hotkey to frozen frames, 2 x %dx%d: %.1f ms\n", kWidth, kHeight, hotkey);
        std::printf("scrot, 1 x %dx%d to tmpfs (with PNG encoding): %.1f ms\n", kWidth, kHeight,
                    scrot);
        std::printf("ratio hotkey / scrot: %.2f\n", hotkey / scrot);
    }
    std::filesystem::remove_all(scratch);
    return status;
}
