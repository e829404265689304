// The capture session on an X desktop of the test's own (Xvfb with two monitors, openbox) with a
// second client's window under the overlays: one override-redirect overlay per monitor showing
// its frozen frame, the keyboard taken and given back, the watchdog, the monitors changing
// mid-session, and the events that end a session. The overlay page is a stand-in that records
// the keys and clicks it receives.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app/src/capture/capture.hpp"
#include "app/src/share/share.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/pages.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/tests/capture_x11_probe.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/toasts.hpp"
#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/time.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/src/native_log.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libgobject-2.0.so\n"
           "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\n"
           "leak:libatk\n";
}

namespace pimo_capture_lib::capture {
namespace {

namespace core = pimo_capture_core;
namespace testing_x = pimo_capture_platform_linux::testing;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;
using Application = pimo_framework::application::Application;

constexpr std::uint32_t kEditorColour = 0x3366cc;

bool near(std::uint32_t actual, std::uint32_t expected) {
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xff);
        int e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > 3)
            return false;
    }
    return true;
}

// `colour` under black at alpha 0.42.
std::uint32_t dimmed(std::uint32_t colour) {
    std::uint32_t result = 0;
    for (int shift : {0, 8, 16}) {
        double channel = ((colour >> shift) & 0xff) * (1 - 0.42);
        result |= static_cast<std::uint32_t>(channel + 0.5) << shift;
    }
    return result;
}

// Runs on the worker between the grab and the announcement, when a test sets it.
std::function<void()> after_grab;

// The screenshot start worker, as the launch commands run it: capture, then announce or give
// the reservation up.
void start_worker(Application& app, std::uint64_t token, CaptureMode mode, bool exclude) {
    std::thread([&app, token, mode, exclude, between = after_grab] {
        auto& service = shell::managed::of(app).get<shell::AppState>().capture();
        auto session =
            service.begin(core::time::local_now(core::time::SystemClock{}), mode, exclude);
        if (between)
            between();
        if (session)
            announce(app, std::move(*session), token);
        else
            pimo_capture_platform_linux::window::cancel_capture(token);
    }).detach();
}

class CaptureSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktop_ = new testing_x::XDesktop();
        // A bus of the suite's own that starts no service, so no desktop portal mounts its
        // folders inside the suite's cache (the runtime folder when none is set).
        bus_ = new pimo_framework::testing::SessionBus;
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        gtk_init(nullptr, nullptr);
        editor_ = new testing_x::WindowClient(
            {testing_x::TestWindow(0, 0, 1920, 1080, kEditorColour, "Editor"),
             testing_x::TestWindow(1920, 0, 1280, 1024, 0xcc3300, "Other")});
        third_ = new testing_x::WindowClient(
            {testing_x::TestWindow(2400, 500, 400, 300, 0x999999, "Third")});
        data_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                          ("capture-x11-test-" + std::to_string(getpid())));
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
            states.manage(shell::AppState::create(
                pimo_capture_project_storage::DocumentStore::in_data_folder(*data_)));
            states.manage(std::make_shared<shell::shutdown::Shutdown>(shell::shutdown::Steps{}));
            shell(app).hooks.start_worker = &start_worker;
            shell(app).watchdog_delay = std::chrono::milliseconds(400);
        };
        harness_ = new testing::PageHarness(std::move(options));
        auto& app = harness_->application();
        pimo_capture_platform_linux::window::set_lifecycle_handler(
            [&app](std::uint32_t code, std::uint64_t token) { on_lifecycle(app, code, token); });
        prewarm_overlays(app, *shell::platform::adapter(app));
        pump_until([&] { return overlay_windows(app).size() == 2; });
    }
    static void TearDownTestSuite() {
        // The shell's state goes while the application lives: it stops a watchdog still armed.
        shell::managed::forget(app());
        delete harness_;
        delete third_;
        delete editor_;
        std::filesystem::remove_all(*data_);
        delete data_;
        delete desktop_;
        delete bus_;
    }

    void SetUp() override {
        // Each case starts from the editor in front, with the keyboard.
        probe_.activate(editor_->ids()[0]);
        ASSERT_TRUE(pump_until([&] { return probe_.focus() == editor_->ids()[0]; }));
    }
    void TearDown() override {
        if (auto session = service().active_session()) {
            (void)close(app(), session->id, CloseReason::Cancelled);
            pimo_capture_platform_linux::window::yield_focus(session->id.value);
        }
        pump_for(std::chrono::milliseconds(100));
    }

    static Application& app() { return harness_->application(); }
    static core::capture::CaptureService& service() {
        return shell::managed::of(app()).get<shell::AppState>().capture();
    }
    // Begins a region capture and waits until the overlays are revealed.
    std::optional<SessionInfo> open_session() {
        begin(app(), CaptureMode::Region);
        if (!pump_until([&] {
                auto binding = shell(app()).binding();
                return binding && binding->presented;
            }))
            return std::nullopt;
        pump_for(std::chrono::milliseconds(200));
        return service().active_session();
    }
    // Each overlay's backdrop is drawn by its own window: on a loaded machine the second monitor's
    // may reach the screen a while after the first.
    void expect_dimmed_backdrops() {
        pump_until(
            [&] {
                return near(probe_.pixel(100, 100), dimmed(kEditorColour)) &&
                       near(probe_.pixel(2000, 100), dimmed(0xcc3300));
            },
            std::chrono::seconds(30));
        EXPECT_PRED2(near, probe_.pixel(100, 100), dimmed(kEditorColour));
        EXPECT_PRED2(near, probe_.pixel(2000, 100), dimmed(0xcc3300));
    }
    pimo_framework::window::Window* overlay(std::uint32_t display) {
        return app().window(overlay_label(core::geometry::DisplayId{display}));
    }
    nlohmann::json events(pimo_framework::window::Window* window) {
        return harness_->run(*window, "return window.__events;").value("ok", nlohmann::json());
    }

    capture_probe::XProbe probe_;
    static inline testing_x::XDesktop* desktop_ = nullptr;
    static inline pimo_framework::testing::SessionBus* bus_ = nullptr;
    static inline testing_x::WindowClient* editor_ = nullptr;
    static inline testing_x::WindowClient* third_ = nullptr;
    static inline std::filesystem::path* data_ = nullptr;
    static inline testing::PageHarness* harness_ = nullptr;
};

TEST_F(CaptureSession, OverlaysCoverEachMonitorWithItsFrozenFrameAndTakeTheKeys) {
    auto session = open_session();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->frames.size(), 2u);
    for (const auto& frame : session->frames) {
        auto* window = overlay(frame.display.id.value);
        ASSERT_TRUE(window);
        auto placement = probe_.placement(window->native_handle());
        EXPECT_TRUE(placement.overrideRedirect);
        EXPECT_TRUE(placement.viewable);
        const auto& bounds = frame.display.bounds;
        EXPECT_EQ(
            (std::array{placement.x, placement.y, placement.width, placement.height}),
            (std::array{int(bounds.x), int(bounds.y), int(bounds.width), int(bounds.height)}));
    }
    // The frozen frame under the dim colour; the page stays unseen until it has rendered.
    expect_dimmed_backdrops();
    auto* left = overlay(session->frames[0].display.id.value);
    ASSERT_TRUE(overlay_rendered(app(), left->label(), session->id));
    pump_until([&] { return probe_.pixel(100, 100) == 0x00ff00; }, std::chrono::seconds(30));
    EXPECT_EQ(probe_.pixel(100, 100), 0x00ff00u);

    // Revealed: the overlay holds the keyboard and takes the clicks.
    probe_.key("a");
    probe_.click(300, 300);
    auto* reveal = overlay(session->frames[0].display.id.value);
    pump_until([&] { return events(reveal).size() >= 2; }, std::chrono::seconds(30));
    EXPECT_EQ(events(reveal), (nlohmann::json{"key:a", "click"}));

    // A cancel gives the keyboard back to the editor.
    ASSERT_TRUE(close(app(), session->id, CloseReason::Cancelled));
    pimo_capture_platform_linux::window::yield_focus(session->id.value);
    EXPECT_TRUE(
        pump_until([&] { return probe_.focus() == editor_->ids()[0]; }, std::chrono::seconds(30)));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(reveal->native_handle())));
    EXPECT_PRED2(near, probe_.pixel(100, 100), kEditorColour);
}

TEST_F(CaptureSession, OurWindowsStayOffTheScreenFromTheGrabUntilTheOverlayCloses) {
    constexpr std::uint32_t kOwnColour = 0xffcc00;
    GtkWidget* own = gtk_window_new(GTK_WINDOW_POPUP);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffcc00; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(own), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_move(GTK_WINDOW(own), 500, 500);
    gtk_window_resize(GTK_WINDOW(own), 200, 150);
    gtk_widget_show(own);
    ASSERT_TRUE(pump_until([&] { return probe_.pixel(600, 575) == kOwnColour; }));

    std::atomic<std::uint32_t> seen_after_grab{0};
    after_grab = [&seen_after_grab] {
        capture_probe::XProbe worker;
        seen_after_grab = worker.pixel(600, 575);
    };
    auto session = open_session();
    after_grab = nullptr;
    ASSERT_TRUE(session);
    EXPECT_PRED2(near, seen_after_grab.load(), kEditorColour);

    ASSERT_TRUE(close(app(), session->id, CloseReason::Cancelled));
    pimo_capture_platform_linux::window::yield_focus(session->id.value);
    EXPECT_TRUE(pump_until([&] { return probe_.pixel(600, 575) == kOwnColour; }));
    gtk_widget_destroy(own);
}

TEST_F(CaptureSession, AnOutputGivesTheKeyboardBackToTheEditor) {
    auto session = open_session();
    ASSERT_TRUE(session);
    auto* reveal = overlay(session->frames[0].display.id.value);
    ASSERT_TRUE(close(app(), session->id, CloseReason::Finished));
    pimo_capture_platform_linux::window::yield_focus(session->id.value);
    EXPECT_TRUE(
        pump_until([&] { return probe_.focus() == editor_->ids()[0]; }, std::chrono::seconds(30)));
    // The next key goes to the editor, not to the hidden overlay.
    harness_->run(*reveal, "window.__events = []; return true;");
    probe_.key("b");
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(probe_.focus(), editor_->ids()[0]);
    EXPECT_EQ(events(reveal), nlohmann::json::array());
}

// A shared capture's link taken, even only kept, yields the keyboard back as an output does.
TEST_F(CaptureSession, AFinishedShareGivesTheKeyboardBackToTheEditor) {
    auto session = open_session();
    ASSERT_TRUE(session);
    auto& state = shell::managed::of(app()).get<shell::AppState>();
    share::install(app(),
                   {.clipboard = state.platform(),
                    .toasts = state.platform(),
                    .captures = state.capture(),
                    .platform = state.platform()},
                   nullptr, nullptr);
    auto lease = service().reserve_export(session->id);
    ASSERT_TRUE(lease);
    shell::managed::of(app()).get<share::ShareJobs>().hold(session->id, "https://pimo.link/s1",
                                                           std::move(*lease));
    // The native side's lines reach the captured log.
    pimo_capture_platform_linux::native_log::forward();
    core::log::Capture logs;
    share::finish_link(app(), session->id, share::LinkOutcome::Keep);
    EXPECT_FALSE(service().is_active(session->id));
    EXPECT_TRUE(
        pump_until([&] { return probe_.focus() == editor_->ids()[0]; }, std::chrono::seconds(30)));
    pump_for(std::chrono::milliseconds(300));
    // Yielded, not taken away: the editor's focus does not end a capture that still held it.
    for (const auto& record : logs.records())
        EXPECT_EQ(record.message.find("gives up the keyboard"), std::string::npos)
            << record.message;
}

TEST_F(CaptureSession, ARecordingSelectionShowsTheLiveScreenUnderItsOverlays) {
    // Xvfb runs no compositing manager: the backdrop is the screen grabbed under our windows.
    auto token = pimo_capture_platform_linux::window::begin_capture().token;
    std::thread([&app = app(), token] {
        begin_recording_selection(app, core::recording::RecordingId{7}, CaptureMode::Region, token);
    }).detach();
    ASSERT_TRUE(pump_until([&] {
        auto binding = shell(app()).binding();
        return binding && binding->presented;
    }));
    pump_for(std::chrono::milliseconds(200));
    auto session = service().active_session();
    ASSERT_TRUE(session && session->recording);
    expect_dimmed_backdrops();
}

TEST_F(CaptureSession, AStagedOverlayLetsClicksThrough) {
    auto session = open_session();
    ASSERT_TRUE(session);
    auto* left = overlay(session->frames[0].display.id.value);
    harness_->run(*left, "window.__events = []; return true;");
    pimo_capture_platform_linux::window::set_overlay_revealed(left->native_handle(), false);
    pump_for(std::chrono::milliseconds(100));
    probe_.click(300, 300);
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events(left), nlohmann::json::array());
}

TEST_F(CaptureSession, TheWatchdogEndsOnlyASessionThatWasNeverRevealed) {
    auto revealed = open_session();
    ASSERT_TRUE(revealed);
    pump_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(service().is_active(revealed->id));
    ASSERT_TRUE(close(app(), revealed->id, CloseReason::Finished));
    pimo_capture_platform_linux::window::yield_focus(revealed->id.value);

    // The reveal overlay is missing: nothing can be revealed.
    core::log::Capture lines;
    auto reveal_label = overlay_label(revealed->frames[0].display.id);
    app().window(reveal_label)->destroy();
    auto token = pimo_capture_platform_linux::window::begin_capture().token;
    std::optional<core::Result<SessionInfo>> unrevealed;
    std::thread([&] {  // a capture never runs on the main thread
        unrevealed = service().begin(core::time::local_now(core::time::SystemClock{}),
                                     CaptureMode::Region, false);
    })
        .join();
    ASSERT_TRUE(unrevealed && *unrevealed);
    auto session = **unrevealed;
    announce_on_main(app(), session, token);
    spawn_watchdog(app(), session.id);
    EXPECT_TRUE(
        pump_until([&] { return !service().is_active(session.id); }, std::chrono::seconds(30)));
    bool logged = false;
    for (const auto& line : lines.records())
        logged |=
            line.message == fmt::format("session {}: overlay never appeared; aborted", session.id);
    EXPECT_TRUE(logged);
    // The person who asked for the capture is told it did not start.
    EXPECT_TRUE(pump_until([] { return testing::toast_shown("Couldn't start the capture"); },
                           std::chrono::seconds(30)));
    prewarm_overlays(app(), *shell::platform::adapter(app()));
    pump_until([&] { return overlay_windows(app()).size() == 2; });
}

TEST_F(CaptureSession, ActivatingAnotherClientEndsTheSession) {
    auto session = open_session();
    ASSERT_TRUE(session);
    probe_.activate(third_->ids()[0]);
    EXPECT_TRUE(
        pump_until([&] { return !service().is_active(session->id); }, std::chrono::seconds(30)));
}

TEST_F(CaptureSession, FocusMovingToAnotherOfOurWindowsKeepsTheSession) {
    auto session = open_session();
    ASSERT_TRUE(session);
    GtkWidget* own = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_resize(GTK_WINDOW(own), 50, 50);
    gtk_widget_show(own);
    probe_.focusWindow(GTK_WINDOW(own));
    pump_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(service().is_active(session->id));
    gtk_widget_destroy(own);
}

TEST_F(CaptureSession, AMonitorRemovedMidSessionEndsItAndTheNextHasOneOverlayPerMonitor) {
    auto session = open_session();
    ASSERT_TRUE(session);
    // The right-hand monitor is unplugged: the screen shrinks to the left one.
    ASSERT_EQ(std::system("xrandr --delmonitor R && xrandr --newmode left 0 1920 0 0 0 1200 0 0 0 "
                          "&& xrandr --addmode screen left && xrandr --output screen --mode left "
                          "--fb 1920x1200"),
              0);
    EXPECT_TRUE(
        pump_until([&] { return !service().is_active(session->id); }, std::chrono::seconds(30)));
    pump_for(std::chrono::milliseconds(500));  // the server's later reports of the same change
    // The next session is announced over the one monitor left, with its one overlay.
    begin(app(), CaptureMode::Region);
    ASSERT_TRUE(pump_until([&] {
        auto next = service().active_session();
        return next && next->frames.size() == 1 && overlay_windows(app()).size() == 1;
    }));
    auto next = service().active_session();
    (void)close(app(), next->id, CloseReason::Cancelled);
    ASSERT_EQ(std::system("xrandr --fb 3200x1200 --output screen --mode 3200x1200 && "
                          "xrandr --setmonitor R 1280/338x1024/270+1920+0 none"),
              0);
    pump_for(std::chrono::milliseconds(300));
}

TEST_F(CaptureSession, AMonitorAddedMidSessionEndsItAndTheNextHasOneOverlayPerMonitor) {
    ASSERT_EQ(std::system("xrandr --delmonitor R && xrandr --newmode added 0 1920 0 0 0 1200 0 0 "
                          "0 && xrandr --addmode screen added && xrandr --output screen --mode "
                          "added --fb 1920x1200"),
              0);
    pump_for(std::chrono::milliseconds(500));
    auto session = open_session();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->frames.size(), 1u);
    // The right-hand monitor is plugged in: the screen grows to hold it.
    ASSERT_EQ(std::system("xrandr --fb 3200x1200 --output screen --mode 3200x1200 && "
                          "xrandr --setmonitor R 1280/338x1024/270+1920+0 none"),
              0);
    EXPECT_TRUE(
        pump_until([&] { return !service().is_active(session->id); }, std::chrono::seconds(30)));
    pump_for(std::chrono::milliseconds(500));
    begin(app(), CaptureMode::Region);
    ASSERT_TRUE(pump_until([&] {
        auto next = service().active_session();
        return next && next->frames.size() == 2 && overlay_windows(app()).size() == 2;
    }));
    (void)close(app(), service().active_session()->id, CloseReason::Cancelled);
    pump_for(std::chrono::milliseconds(500));  // the session's watchdog has judged
}

}  // namespace
}  // namespace pimo_capture_lib::capture
