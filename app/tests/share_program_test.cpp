// Sharing in the whole program, assembled in the test process as start-up assembles it (every
// command real, set-up's steps in order), on a desktop of the test's own (Xvfb, openbox, a session
// bus, folders of its own): a share from the capture overlay with nobody signed in ends the
// capture and opens the Share window in front at its sign-in view, without an upload.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/src/capture/capture.hpp"
#include "app/src/share/share.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/program_desktop.hpp"
#include "core/src/log.hpp"
#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/gui_session.hpp"

extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_lib {
namespace {

namespace fs = std::filesystem;
namespace framework = pimo_framework;
namespace log = pimo_capture_core::log;
using framework::testing::pump_until;
using framework::window::Window;
using nlohmann::json;
using namespace std::chrono_literals;

// Generous: the CI machine runs several desktops at once.
constexpr auto kPatience = 60s;

class ShareProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        program = new testing::ProgramOnDesktop("share-program", false);
        harness = &program->harness();
        tasks = &program->tasks();
        home = &program->home();
    }

    static void TearDownTestSuite() {
        harness = nullptr;
        delete program;
    }

    static framework::application::Application& app() { return harness->application(); }

    // The first monitor's overlay once its page shows the screenshot view.
    static Window* overlay() {
        Window* found = nullptr;
        pump_until(
            [&] {
                for (auto* window : app().windows()) {
                    if (!window->label().starts_with("overlay-") || !window->native_handle() ||
                        !gtk_widget_get_mapped(GTK_WIDGET(window->native_handle())))
                        continue;
                    int left = 0, top = 0;
                    gdk_window_get_origin(
                        gtk_widget_get_window(GTK_WIDGET(window->native_handle())), &left, &top);
                    if (left == 0 && holds(*window,
                                           "document.querySelector("
                                           "'[data-screenshot-view]') !== null"))
                        found = window;
                }
                return found != nullptr;
            },
            kPatience);
        return found;
    }

    static bool holds(Window& window, const std::string& condition) {
        auto answer = harness->run(window, "return Boolean(" + condition + ");");
        return answer.value("ok", json(false)) == json(true);
    }
    static bool wait_for(Window& window, const std::string& condition) {
        return pump_until([&] { return holds(window, condition); }, kPatience);
    }

    static bool logged(const log::Capture& logs, std::string_view text) {
        for (const auto& record : logs.records())
            if (record.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline fs::path* home = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline testing::PageHarness* harness = nullptr;
};

TEST_F(ShareProgram, AShareWhileSignedOutOpensTheShareWindowAtSignInWithoutAnUpload) {
    log::Capture logs;
    auto& capture = shell::managed::of(app()).get<shell::AppState>().capture();
    capture::begin(app(), pimo_capture_core::capture::CaptureMode::Region);
    ASSERT_TRUE(pump_until([&] { return capture.active_session().has_value(); }, kPatience));
    Window* left = overlay();
    ASSERT_NE(left, nullptr);

    // A drag selects; under load the page may take the first one before it listens, so the drag
    // is made again until the action bar shows.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    const std::string share_button =
        "document.querySelector('[role=toolbar][aria-label=Actions] "
        "[aria-label=\"Share link\"]')";
    ASSERT_TRUE(pump_until(
        [&] {
            person.drag(200, 200, 520, 440);
            return pump_until([&] { return holds(*left, share_button + "?.disabled === false"); },
                              3s);
        },
        kPatience))
        << harness->run(*left, "return document.body.innerHTML;");

    // The overlay's own Share button: the share ends the capture and shows the Share window.
    EXPECT_EQ(harness->run(*left, "const button = " + share_button +
                                      "; setTimeout(() => button.click(), 0); return true;"),
              (json{{"ok", true}}));
    ASSERT_TRUE(pump_until([&] { return !capture.active_session().has_value(); }, kPatience));
    Window* share = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            share = app().window("share");
            return share && share->native_handle() &&
                   gtk_widget_get_mapped(GTK_WIDGET(share->native_handle()));
        },
        kPatience));
    // In front: the overlay held the keyboard when the share ended the capture.
    EXPECT_TRUE(
        pump_until([&] { return gtk_window_is_active(share->native_handle()) != 0; }, kPatience));
    ASSERT_TRUE(harness->watch(*share));
    EXPECT_EQ(harness->run(*share, "return location.pathname.endsWith('/share.html');"),
              (json{{"ok", true}}));
    EXPECT_TRUE(wait_for(*share,
                         "document.querySelector('h1')?.textContent === 'Sign in to share "
                         "links'"))
        << harness->run(*share, "return document.body.innerText;") << harness->problems(*share);
    EXPECT_TRUE(wait_for(*share,
                         "[...document.querySelectorAll('button')].some((b) => b.textContent === "
                         "'Sign In…' && !b.disabled)"));
    EXPECT_EQ(harness->run(*share, "return document.querySelector('h1 + p')?.textContent;"),
              (json{{"ok",
                     "Sign in with Google and the link is made right after. The image is kept "
                     "until you close this window."}}));

    // Refused before any request: the job failed as signed out and nothing was shared.
    auto result = harness->run(*share, "return await pimoFramework.invoke('share_result');");
    EXPECT_EQ(result["ok"]["phase"],
              (json{{"kind", "failed"}, {"problem", "signedOut"}, {"retryAfterSecs", nullptr}}))
        << result.dump();
    EXPECT_FALSE(logged(logs, "shared a capture"));

    // Escape is the page's: the window closes and its job goes with it. Pressed after the script
    // answers, as the window ends with it.
    EXPECT_EQ(harness->run(*share,
                           "setTimeout(() => window.dispatchEvent("
                           "new KeyboardEvent('keydown', {key: 'Escape'})), 0);"
                           "return true;"),
              (json{{"ok", true}}));
    EXPECT_TRUE(pump_until([] { return app().window("share") == nullptr; }, kPatience));
    EXPECT_EQ(share::window::result(app()), std::nullopt);
}

}  // namespace
}  // namespace pimo_capture_lib
