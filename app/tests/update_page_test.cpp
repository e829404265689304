// The update announcement in a page: `update::announce` emits each snapshot as the service makes
// it, and the Settings page from the store, in the program's own WebKitGTK window, shows its phase,
// its problem and its button. The page's commands are answered by a stand-in core.
#include <gtest/gtest.h>

#include <string>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/tray/tray.hpp"
#include "app/src/update/update.hpp"
#include "app/tests/support/page_harness.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using testing::PageHarness;
namespace framework = pimo_framework;
namespace core = pimo_capture_core::update;

// An upper limit only: waiting stops as soon as the text appears, so a passing test doesn't spend
// it.
constexpr auto kPatience = std::chrono::seconds(60);

json settings_view() {
    json shortcuts = json::array();
    for (const char* action : {"captureRegion", "captureActiveWindow", "captureFullScreen",
                               "openMainWindow", "toggleRecording", "toggleCamera"})
        shortcuts.push_back({{"action", action}, {"hotkey", nullptr}, {"problem", nullptr}});
    return {{"shortcuts", shortcuts},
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
}

// One harness and its bus serve the whole suite. The bus is made before the harness and deleted
// after it, so it is there for as long as the application runs.
class UpdatePageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        bus = new framework::testing::SessionBus;
        testing::HarnessOptions options;
        // Runs while the harness puts its application together. The events have to be mounted for
        // an announcement to reach the page: an emission without them ends as a logged warning.
        options.assemble = [](framework::application::Application& app) {
            ipc::grant_capabilities(app.capabilities());
            ipc::allow_page_events(app);
            auto mounted = ipc::event_registry().mount(ipc::typed_description().events);
            ASSERT_TRUE(mounted) << mounted.error();
        };
        // Makes a command handler that ignores its call and resolves with a fixed reply. The reply
        // is JSON text, which is why the string "disabled" carries its own quotes. It is captured
        // by value, so the handler can answer any number of calls.
        auto answer = [](std::string reply) {
            return [reply](framework::commands::Call, framework::commands::Responder responder) {
                responder.resolve(reply);
            };
        };
        options.commands["get_settings"] = answer(settings_view().dump());
        // The page starts from an idle state at revision 1; the announcements in the test count on
        // from there.
        options.commands["update_state"] = answer(
            R"({"currentVersion":"0.1.3","phase":{"kind":"idle"},"problem":null,"revision":1})");
        options.commands["login_item_status"] = answer(R"("disabled")");
        options.commands["window_title_bar"] = answer("null");
        harness = new PageHarness(std::move(options));
    }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
        delete bus;
    }

    // Whether the page's text holds `text`, waited for.
    bool shows(framework::window::Window& window, const std::string& text) {
        // Dumping the text as JSON gives a quoted and escaped string literal, so quotes or other
        // special characters in it can't break the script.
        const std::string condition =
            "return document.body.innerText.includes(" + json(text).dump() + ");";
        return framework::testing::pump_until(
            [&] { return harness->run(window, condition).value("ok", json(false)) == json(true); },
            kPatience);
    }

    static framework::testing::SessionBus* bus;
    static PageHarness* harness;
};

framework::testing::SessionBus* UpdatePageTest::bus = nullptr;
PageHarness* UpdatePageTest::harness = nullptr;

TEST_F(UpdatePageTest, TheSettingsPageShowsEachAnnouncedSnapshot) {
    auto* window = harness->open({.label = "settings",
                                  .url = "settings.html?section=general",
                                  .title = "Pimo Capture Settings",
                                  .size = {760, 560}});
    ASSERT_NE(window, nullptr);
    // The version comes from the update_state reply, so seeing it means the page has loaded and
    // read its first state before anything is announced.
    ASSERT_TRUE(shows(*window, "Pimo Capture 0.1.3"));

    struct Case {
        core::UpdatePhase phase;
        std::optional<core::UpdateProblem> problem;
        std::vector<std::string> texts;  // what the page then shows
    };
    // The page is searched for substrings, so order matters: "Downloading version 0.2.0…" is also
    // contained in the text with 42%. Putting the case without a percentage first makes sure its
    // text isn't left over from the other. Ready appears twice, without and with a problem, to
    // show that the problem changes the text while the phase stays.
    const std::vector<Case> cases = {
        {core::phase::Downloading{"0.2.0", std::nullopt},
         std::nullopt,
         {"Downloading version 0.2.0…"}},
        {core::phase::Downloading{"0.2.0", 42}, std::nullopt, {"Downloading version 0.2.0… 42%"}},
        {core::phase::Ready{"0.2.0"},
         std::nullopt,
         {"Version 0.2.0 is ready. It's installed when you quit Pimo Capture.",
          "Restart to Update"}},
        {core::phase::Ready{"0.2.0"},
         core::UpdateProblem::InstallFailed,
         {"Couldn't install the update. Try again."}},
        {core::phase::Idle{},
         core::UpdateProblem::Unreachable,
         {"Couldn't reach the update server. Check your connection and try again.", "Check Now"}},
    };
    // Starts at the revision the page already has and is raised before each use, so the five
    // snapshots carry 2 to 6, each newer than the last.
    std::uint32_t revision = 1;
    // No tray is installed here; announce takes a menu refresher, so it gets one of its own.
    auto no_tray = std::make_shared<tray::MenuRefresh>(harness->application());
    for (const auto& c : cases) {
        update::announce(harness->application(), *no_tray,
                         {.current_version = "0.1.3",
                          .phase = c.phase,
                          .problem = c.problem,
                          .revision = ++revision});
        for (const auto& text : c.texts)
            EXPECT_TRUE(shows(*window, text)) << "revision " << revision << ": " << text;
    }
    // Looked at after the last case, so it covers the page's whole life: no script error and no
    // violation in any of the states.
    EXPECT_EQ(harness->problems(*window),
              (json{{"errors", json::array()}, {"violations", json::array()}}));
    window->destroy();
}

}  // namespace
}  // namespace pimo_capture_lib
