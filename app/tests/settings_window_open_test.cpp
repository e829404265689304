// The Settings window under Xvfb: opened at a section or switched in place through the typed
// event a real page receives, and the save folder chosen or cancelled in the desktop's folder
// dialog.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/src/commands/commands.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/tests/support/fake_responder.hpp"
#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;
using pimo_framework::testing::run_script;
using pimo_framework::window::Window;

constexpr std::string_view kPage = "<!doctype html><html><body>settings</body></html>";

// The application, state and command table are built once for the suite, and each test opens its
// own windows on them. TearDown removes the windows but not the settings, so a folder saved by one
// test is still set for a later one.
class SettingsWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        app = new Application({.id = "app.pimo.settings_window_test",
                               .name = "Settings Test",
                               .page_scheme = "pimo-app",
                               .arguments = {"settings_window_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        // Made before the state and settings are loaded, because both take their paths from this
        // folder.
        folder = new pimo_capture_project_storage::testing_support::TempDir();
        // The windows' remembered frames stay in the test's own folder.
        setenv("XDG_STATE_HOME", (folder->path() / "state").c_str(), 1);
        tasks = new shell::tasks::TaskRuntime({.workers = 1, .blocking = 1});
        // Kept alive by the managed state for the suite.
        auto shared = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(folder->path() / "data"));
        // A borrowed pointer: the managed state holds the owning reference, so this one is not to
        // be used after `forget` in TearDownTestSuite.
        state = shared.get();
        shell::managed::of(*app).manage(shared);
        state->install_settings(store::SettingsStore::load(folder->path() / "config", nullptr));
        shell::managed::of(*app).manage(
            std::make_shared<shell::shutdown::Shutdown>(shell::shutdown::Steps{}));

        // Kept on the heap for the whole suite because `choose` looks up its handler here long
        // after mounting. The settings commands are added before `mount` reads the description.
        description = new ipc::TypedDescription(ipc::typed_description());
        serve(description->commands);
        auto mounted = ipc::mount(*app, *description, {app, state, tasks});
        ASSERT_TRUE(mounted) << mounted.error();
        app->set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                // Whatever path is asked for, the same static page comes back. It has no script of
                // its own, so the events a test sees come from the callback `listen` installs,
                // while the URL still keeps the path and query the window was opened with.
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        auto started = app->start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
    }

    static void TearDownTestSuite() {
        // The managed values go while the application they are looked up by still exists. The
        // runtime and description outlive the application because `mount` was given pointers to
        // them, and the folder goes last because the stores lie in it.
        shell::managed::forget(*app);
        delete app;
        delete tasks;
        delete description;
        delete folder;
    }

    void TearDown() override {
        for (auto* each : app->windows())
            each->destroy();
        // Waits until the windows have really left the application's list, so that the next test's
        // lookup by label can't find the old one.
        pump_until([] { return app->windows().empty(); });
    }

    static void listen(Window& window, std::string_view event) {
        // Subscribes as a page would and collects the messages in `window.got`. An existing array
        // is kept, so listening to a second event doesn't drop what was heard. `dump()` turns the
        // name into a quoted script literal, and the doubled braces are fmt's escapes for single
        // ones.
        run_script(window, fmt::format("window.got = window.got || [];"
                                       "await pimoFramework.invoke('plugin:event|listen', {{"
                                       "event: {}, target: {{kind: 'Any'}}, handler: "
                                       "pimoFramework.registerCallback(m => got.push(m))}});",
                                       json(event).dump()));
    }

    static json received(Window& window, std::size_t at_least) {
        // The result isn't checked here: on a timeout the caller gets what did arrive, and its
        // comparison fails with that list shown.
        pump_until([&] {
            return run_script(window, "return (window.got || []).length;")["ok"] >= at_least;
        });
        // Waits on after the count is reached, so that a surplus event shows up in the result
        // instead of arriving unnoticed after the check.
        pump_for(std::chrono::milliseconds(200));
        return run_script(window,
                          "return (window.got || []).map(m => [m.event, m.payload]);")["ok"];
    }

    // Calls `choose_save_folder`; `answer` closes the folder dialog once it shows.
    static testing::Answer choose(const std::function<void(GtkDialog*)>& answer) {
        // Held throughout, as the running loop holds it: the dialog is then shown by this
        // thread, never by the worker that waits for it.
        g_main_context_acquire(g_main_context_default());
        testing::FakeResponder fake;
        // The handler is taken from the description and called directly, with no page in between;
        // the fake responder keeps the answer for the wait below.
        auto handler = description->commands.handler("choose_save_folder", {app, state, tasks});
        (*handler)({"choose_save_folder", "settings", "{}"}, fake.responder("choose_save_folder"));
        GtkDialog* dialog = nullptr;
        EXPECT_TRUE(pump_until([&] {
            // The command hands out no pointer to its dialog, so it is searched for among the
            // toplevels. The visibility check skips a dialog that exists but isn't shown yet.
            GList* windows = gtk_window_list_toplevels();
            for (GList* each = windows; each; each = each->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(each->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(each->data)))
                    dialog = GTK_DIALOG(each->data);
            }
            // Frees the list only; the widgets in it still belong to GTK.
            g_list_free(windows);
            return dialog != nullptr;
        }));
        // With no dialog the expectation above has already failed, but the function carries on so
        // that the main context is released at the end. An ASSERT couldn't be used here, since it
        // needs a function returning void.
        if (dialog) {
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)),
                         "Choose where screenshots and recordings are saved");
            answer(dialog);
        }
        std::optional<testing::Answer> got;
        pump_until([&] { return (got = fake.answer()).has_value(); });
        g_main_context_release(g_main_context_default());
        // If no answer came in time, a default Answer is returned for the caller's comparison.
        return got.value_or(testing::Answer{});
    }

    static inline Application* app = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline shell::AppState* state = nullptr;
    static inline ipc::TypedDescription* description = nullptr;
    static inline pimo_capture_project_storage::testing_support::TempDir* folder = nullptr;
};

TEST_F(SettingsWindowTest, OpensAtTheSectionOrSwitchesTheOpenWindow) {
    window::open_section(*app, SettingsSection::Recent, true);
    ASSERT_TRUE(pump_until([] { return app->window(window::kLabel) != nullptr; }));
    auto* settings = app->window(window::kLabel);
    ASSERT_TRUE(pimo_framework::testing::wait_for_page(*settings));
    EXPECT_TRUE(settings->url().ends_with("settings.html?section=recent")) << settings->url();

    listen(*settings, "settings-section-requested");
    // The window is already open, so the section is asked for by event. Two calls are made but the
    // expected array holds one entry in total, so a second `settings-section-requested` would fail
    // the test.
    window::open_section(*app, SettingsSection::Shared, true);
    window::open_account(*app);
    EXPECT_EQ(received(*settings, 1),
              json::array({json::array({"settings-section-requested", {{"section", "shared"}}})}));
    EXPECT_EQ(app->windows().size(), 1u);
    // The address still names the first section: the page was told to switch, not navigated.
    EXPECT_TRUE(settings->url().ends_with("settings.html?section=recent"));
}

TEST_F(SettingsWindowTest, AChosenFolderIsSavedAndACancelledDialogAnswersNull) {
    // Cancelling comes first, while the fresh config folder holds no save folder; after the second
    // half, `nullopt` could no longer prove that a cancel saves nothing.
    EXPECT_EQ(choose([](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); }),
              testing::resolved("null"));
    EXPECT_EQ(state->settings().get().save_folder, std::nullopt);

    const auto chosen = folder->path() / "Captures";
    // The folder has to exist before the dialog can be pointed at it.
    fs::create_directories(chosen);
    auto answer = choose([&chosen](GtkDialog* dialog) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.c_str());
        // GTK loads the folder through the main loop, so accepting at once could still answer with
        // the previous one.
        pump_for(std::chrono::milliseconds(300));
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    });
    // The page gets the display form of the path as a JSON string, while the store below keeps the
    // real path.
    EXPECT_EQ(answer, testing::resolved(json(display_path(chosen)).dump()));
    EXPECT_EQ(state->settings().get().save_folder, chosen);
}

}  // namespace
}  // namespace pimo_capture_lib::settings
