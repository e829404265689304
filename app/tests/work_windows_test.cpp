// Work windows presented through the native controller under Xvfb, in one application with the
// real quit gate, the editors' leave handshake and the pages' grants: Settings waits for its page,
// a foreground window closes the others and asks a live editor to leave, and nothing is made once
// quitting has begun.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/src/commands/commands.hpp"
#include "app/src/image_editor/feature.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/work_windows.hpp"
#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_until;
using pimo_framework::testing::run_script;
using pimo_framework::window::Window;
namespace event = pimo_framework::window::event;

constexpr std::string_view kPage = "<!doctype html><html><body>work window</body></html>";
constexpr auto kWait = std::chrono::seconds(60);

class WorkWindowsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app = new Application({.id = "app.pimo.work_windows_test",
                               .name = "Work Windows Test",
                               .page_scheme = "pimo-app",
                               .arguments = {"work_windows_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        folder = new pimo_capture_project_storage::testing_support::TempDir();
        // The windows' remembered frames stay in the test's own folder.
        setenv("XDG_STATE_HOME", (folder->path() / "state").c_str(), 1);
        tasks = new shell::tasks::TaskRuntime({.workers = 1, .blocking = 1});
        auto shared = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(folder->path() / "data"));
        state = shared.get();
        shell::managed::of(*app).manage(shared);
        state->install_settings(
            settings::store::SettingsStore::load(folder->path() / "config", nullptr));
        // The editors are never asked here while quitting: the gate stays at Leaving.
        shell::managed::of(*app).manage(std::make_shared<shell::shutdown::Shutdown>(
            shell::shutdown::Steps{.ask_editors_to_leave = [] {}}));
        image_editor::install_lifecycle(*app);

        description = new ipc::TypedDescription(ipc::typed_description());
        settings::serve(description->commands);
        image_editor::serve(description->commands);
        ipc::grant_capabilities(app->capabilities());
        auto mounted = ipc::mount(*app, *description, {app, state, tasks});
        ASSERT_TRUE(mounted) << mounted.error();
        app->set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        auto started = app->start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
    }

    static void TearDownTestSuite() {
        shell::managed::forget(*app);
        delete app;
        delete tasks;
        delete description;
        delete folder;
    }

    void TearDown() override {
        shell::shutdown::gate(*app).cancel();
        for (auto* each : app->windows())
            each->destroy();
        EXPECT_TRUE(pump_until([] { return app->windows().empty(); }, kWait));
    }

    // Runs `work` on a thread of its own, as command handlers and the blocking pool do.
    // The main loop keeps running meanwhile: the native controller answers there.
    static void off_main(const std::function<void()>& work) {
        std::atomic<bool> done = false;
        std::thread thread([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, kWait));
        thread.join();
    }

    // Everything handed to the main thread before this call has run.
    static void settle() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // Queued from another thread: on the main thread it would run at once.
        off_main([ran] { ASSERT_TRUE(app->run_on_main_thread([ran] { *ran = true; })); });
        ASSERT_TRUE(pump_until([&] { return ran->load(); }, kWait));
    }

    static bool shown(std::string_view label) {
        auto* window = app->window(label);
        return window && gtk_widget_get_visible(GTK_WIDGET(window->native_handle()));
    }

    static std::size_t count(std::string_view label) {
        auto labels = app->window_labels();
        return static_cast<std::size_t>(std::ranges::count(labels, label));
    }

    static void listen(Window& window, std::string_view name) {
        run_script(window, fmt::format("window.got = window.got || [];"
                                       "await pimoFramework.invoke('plugin:event|listen', {{"
                                       "event: {}, target: {{kind: 'Any'}}, handler: "
                                       "pimoFramework.registerCallback(m => got.push(m))}});",
                                       json(name).dump()));
    }

    static json received(Window& window) {
        return run_script(window, "return (window.got || []).map(m => [m.event, m.payload]);")
            .value("ok", json::array());
    }

    static std::string web_view_background(Window& window) {
        GdkRGBA rgba;
        webkit_web_view_get_background_color(window.web_view(), &rgba);
        return fmt::format("{},{},{}", std::lround(rgba.red * 255), std::lround(rgba.green * 255),
                           std::lround(rgba.blue * 255));
    }

    static inline Application* app = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline shell::AppState* state = nullptr;
    static inline ipc::TypedDescription* description = nullptr;
    static inline pimo_capture_project_storage::testing_support::TempDir* folder = nullptr;
};

TEST_F(WorkWindowsTest, ABurstOfRequestsMakesTheLauncherOnce) {
    // From another thread, as commands ask: both builder steps wait for the main loop.
    off_main([] {
        shell::work_windows::present(*app, "main", true);
        shell::work_windows::present(*app, "main", true);
    });
    settle();
    ASSERT_TRUE(pump_until([] { return shown("main"); }, kWait));
    EXPECT_EQ(count("main"), 1u);
    auto* main = app->window("main");
    EXPECT_STREQ(gtk_window_get_title(main->native_handle()), "Pimo Capture");
    EXPECT_FALSE(gtk_window_get_resizable(main->native_handle()));
}

TEST_F(WorkWindowsTest, SettingsShowsOnceItsPageHasLoadedAndKeepsItsPage) {
    // On the main thread the window is made at once, hidden: its page has not loaded yet.
    settings::window::open_section(*app, settings::SettingsSection::Recent, true);
    ASSERT_NE(app->window("settings"), nullptr);
    Window& settings = *app->window("settings");
    EXPECT_FALSE(shown("settings"));
    // Whether the window was on screen at each load event: hidden when one starts.
    auto started = std::make_shared<std::vector<bool>>();
    auto finished = std::make_shared<std::vector<bool>>();
    settings.on_event([started, finished](Window& window, const pimo_framework::window::Event& e) {
        if (auto* load = std::get_if<event::PageLoad>(&e)) {
            bool visible = gtk_widget_get_visible(GTK_WIDGET(window.native_handle()));
            (load->phase == pimo_framework::window::LoadPhase::Started ? started : finished)
                ->push_back(visible);
        }
    });
    ASSERT_TRUE(pump_until([&] { return !finished->empty() && shown("settings"); }, kWait));
    EXPECT_EQ(std::ranges::count(*started, true), 0);
    EXPECT_STREQ(gtk_window_get_title(settings.native_handle()), "Pimo Capture Settings");
    EXPECT_TRUE(settings.url().ends_with("settings.html?section=recent")) << settings.url();

    // A reload does not present it again: hidden, it stays hidden.
    gtk_widget_hide(GTK_WIDGET(settings.native_handle()));
    webkit_web_view_reload(settings.web_view());
    ASSERT_TRUE(pump_until([&] { return finished->size() >= 2; }, kWait));
    settle();
    EXPECT_FALSE(shown("settings"));

    // A second request shows the same window with its old page.
    settings::window::open_section(*app, settings::SettingsSection::Shared, false);
    settle();
    ASSERT_TRUE(pump_until([] { return shown("settings"); }, kWait));
    EXPECT_EQ(app->window("settings"), &settings);
    EXPECT_TRUE(settings.url().ends_with("settings.html?section=recent")) << settings.url();
}

TEST_F(WorkWindowsTest, SettingsFollowsTheAppearance) {
    settings::window::open_section(*app, settings::SettingsSection::General, false);
    ASSERT_TRUE(pump_until([] { return shown("settings"); }, kWait));
    Window& settings = *app->window("settings");
    auto* gtk = gtk_settings_get_default();
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_TRUE(pump_until([&] { return web_view_background(settings) == "28,30,33"; }, kWait))
        << web_view_background(settings);
    g_object_set(gtk, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_TRUE(pump_until([&] { return web_view_background(settings) == "247,247,248"; }, kWait))
        << web_view_background(settings);
}

TEST_F(WorkWindowsTest, SettingsClosesTheLauncherAndAsksTheEditorToLeave) {
    shell::work_windows::present(*app, "image-editor", true);
    ASSERT_TRUE(pump_until([] { return shown("image-editor"); }, kWait));
    Window& editor = *app->window("image-editor");
    ASSERT_TRUE(pimo_framework::testing::wait_for_page(editor));
    listen(editor, "editor-leave-requested");
    auto close_requests = std::make_shared<int>(0);
    editor.on_event([close_requests](Window&, const pimo_framework::window::Event& e) {
        if (std::holds_alternative<event::CloseRequested>(e))
            ++*close_requests;
    });
    // The launcher comes with its own request, which asks the editor once.
    shell::work_windows::present(*app, "main", false);
    ASSERT_TRUE(pump_until([] { return shown("main"); }, kWait));

    settings::window::open_section(*app, settings::SettingsSection::General, false);
    ASSERT_TRUE(pump_until([] { return shown("settings") && !app->window("main"); }, kWait));
    json asked;
    ASSERT_TRUE(pump_until([&] { return !(asked = received(editor)).empty(); }, kWait));
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    EXPECT_EQ(asked[0][0], "editor-leave-requested");
    EXPECT_EQ(asked[0][1]["reason"], "close");
    EXPECT_TRUE(shown("image-editor"));

    // The approval ends the page at once: its script has no answer to wait for.
    run_script(editor, fmt::format("pimoFramework.invoke('complete_editor_leave', {{request: {}, "
                                   "approved: true}}); return true;",
                                   asked[0][1]["request"].dump()));
    ASSERT_TRUE(pump_until([] { return app->window("image-editor") == nullptr; }, kWait));
    EXPECT_EQ(*close_requests, 0);
    EXPECT_TRUE(shown("settings"));
}

TEST_F(WorkWindowsTest, NothingIsMadeOnceQuittingHasBegun) {
    // Asked before the quit, built after it began: cancelled, not made. The quit comes while the
    // launcher's build waits on the main thread, from the close its foreground request sends to
    // the open onboarding window first.
    auto onboarding = app->create_window({.label = "onboarding", .url = "index.html"});
    ASSERT_TRUE(onboarding) << onboarding.error().message;
    (*onboarding)->on_event([](Window&, const pimo_framework::window::Event& happened) {
        if (std::holds_alternative<event::CloseRequested>(happened))
            shell::shutdown::request_quit(*app, shell::shutdown::QuitReason::Quit);
    });
    off_main([] { shell::work_windows::present(*app, "main", true); });
    ASSERT_TRUE(pump_until([] { return !shell::shutdown::accepts_work(*app); }, kWait));
    shell::work_windows::present(*app, "settings", true);
    settings::window::open_section(*app, settings::SettingsSection::General, false);
    shell::work_windows::reopen(*app);
    settle();
    settle();
    EXPECT_EQ(app->window("main"), nullptr);
    EXPECT_EQ(app->window("settings"), nullptr);
    EXPECT_TRUE(pump_until([] { return app->window_labels().empty(); }, kWait));

    // The gate reopened, the launcher can be shown again.
    shell::shutdown::gate(*app).cancel();
    shell::work_windows::reopen(*app);
    EXPECT_TRUE(pump_until([] { return shown("main"); }, kWait));
}

}  // namespace
}  // namespace pimo_capture_lib
