// Every page in a real framework window from the store, under Xvfb, with its own label and its
// window's grants; the pages' security policy at work; the kit gallery in light and dark.
#include <gtest/gtest.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/tests/support/fake_portal.hpp"
#include "app/tests/support/page_harness.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using testing::PageHarness;

// Opens the app's pages through one harness shared by the suite, runs scripts inside them and
// compares the JSON that comes back. Suite set-up brings up a session bus, a portal on it and then
// the harness, whose application gets its capability grants and page events through a callback.
// Each test opens a window, waits or polls until the page is in the expected state, reads the
// errors and violations the harness collected, and destroys the window. The portal's colour scheme
// is state that outlives a test, so the test that changes it sets it again at its end.
class PagesWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A desktop that states light through the portal, until a test switches it.
        bus = new pimo_framework::testing::SessionBus;
        portal = new testing::FakePortal(2);
        testing::HarnessOptions options;
        // The windows' real grants and page events, as start-up gives them.
        options.assemble = [](pimo_framework::application::Application& app) {
            ipc::grant_capabilities(app.capabilities());
            ipc::allow_page_events(app);
        };
        options.test_pages = PIMO_GALLERY_DIST;
        harness = new PageHarness(std::move(options));
    }
    static void TearDownTestSuite() {
        // Torn down in the reverse of set-up: the application goes while the portal and the bus
        // still exist.
        delete harness;
        harness = nullptr;
        delete portal;
        delete bus;
    }
    static PageHarness* harness;
    static testing::FakePortal* portal;
    static pimo_framework::testing::SessionBus* bus;
};

PageHarness* PagesWindowTest::harness = nullptr;
testing::FakePortal* PagesWindowTest::portal = nullptr;
pimo_framework::testing::SessionBus* PagesWindowTest::bus = nullptr;

TEST_F(PagesWindowTest, EveryPageRendersFromTheStoreWithoutErrorsOrViolations) {
    struct Case {
        std::string label;
        std::string url;
        std::string title;
    };
    // The bytes E2 80 93 in one title are UTF-8 for an en dash, which document.title must return
    // unchanged.
    const std::vector<Case> cases = {
        {"main", "main.html", "Pimo Capture"},
        {"overlay-1", "overlay.html?backdrop=native", "Pimo Capture Overlay"},
        {"settings", "settings.html?section=general", "Pimo Capture Settings"},
        {"share", "share.html", "Share"},
        {"video-editor", "editor.html", "Pimo Capture Editor"},
        {"image-editor", "image-editor.html", "Image Editor \xE2\x80\x93 Pimo Capture"},
        {"onboarding", "onboarding.html", "Pimo Capture"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        auto* window = harness->open(each.label, each.url);
        ASSERT_NE(window, nullptr);
        // Without a #root the optional chain gives undefined, and undefined > 0 is false, so the
        // wait goes on instead of throwing.
        EXPECT_TRUE(
            harness->wait_for(*window, "document.querySelector('#root')?.childElementCount > 0"));
        auto page = harness->run(
            *window, "return [document.title, location.search, window.pimoFramework.windowLabel];");
        // Keeps the question mark, as location.search does: "overlay.html?backdrop=native" has it
        // at index 12 and gives "?backdrop=native", while "main.html" gives an empty string.
        std::string query =
            each.url.find('?') == std::string::npos ? "" : each.url.substr(each.url.find('?'));
        EXPECT_EQ(page, (json{{"ok", {each.title, query, each.label}}}));
        // Leaves time for errors raised just after the first render to be counted below.
        harness->run(*window, "await new Promise((r) => setTimeout(r, 100));");
        EXPECT_EQ(harness->problems(*window),
                  (json{{"errors", json::array()}, {"violations", json::array()}}));
        // Later tests open "settings" again in the same application, so no window is left behind.
        window->destroy();
    }
}

TEST_F(PagesWindowTest, ThePolicyBlocksInlineScriptsOtherHostsAndFetchesButNotThePrivateScheme) {
    auto* window = harness->open("settings", "settings.html?section=general");
    ASSERT_NE(window, nullptr);
    // An inline script that is allowed runs as it is appended and sets the flag; a blocked one
    // leaves it undefined, which the strict comparison turns into false.
    auto inline_ran = harness->run(*window, R"JS(
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true;";
        document.head.append(s);
        await new Promise((r) => setTimeout(r, 100));
        return window.__inlineRan === true;)JS");
    EXPECT_EQ(inline_ran, (json{{"ok", false}}));

    // Both outcomes resolve the promise, so a refused image becomes a value and the next one is
    // still tried. A failed load also reads "blocked"; the img-src violation checked below shows
    // that the policy acted.
    auto images = harness->run(*window, R"JS(
        const load = (src) => new Promise((r) => {
          const image = new Image();
          image.onload = () => r("loaded");
          image.onerror = () => r("blocked");
          image.src = src;
        });
        return [await load("pimo-capture://localhost/recent-thumbnail/7"),
                await load("https://example.invalid/x.png"),
                await load("file:///usr/share/pixmaps/debian-logo.png")];)JS");
    EXPECT_EQ(images, (json{{"ok", {"loaded", "blocked", "blocked"}}}));

    auto fetches = harness->run(*window, R"JS(
        const status = (url) => fetch(url).then((r) => r.status, () => "blocked");
        return [await status("pimo-capture://localhost/frame/1/0"), await status("http://127.0.0.1:9/")];)JS");
    EXPECT_EQ(fetches, (json{{"ok", {200, "blocked"}}}));

    auto requests = harness->private_requests();
    // Stops the test before back() could be called on an empty list. The frame was fetched after
    // the images, so it is the last request.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().path, "/frame/1/0");
    auto violations = harness->problems(*window)["violations"];
    // Searching the dumped text also finds longer directive names, such as script-src-elem.
    std::string joined = violations.dump();
    EXPECT_NE(joined.find("script-src"), std::string::npos) << joined;
    EXPECT_NE(joined.find("img-src"), std::string::npos) << joined;
    EXPECT_NE(joined.find("connect-src"), std::string::npos) << joined;
    window->destroy();
}

// The portal's colour scheme reaches the pages' `prefers-color-scheme` through GTK's dark
// preference, at start and when the desktop switches while the window is open.
TEST_F(PagesWindowTest, TheGalleryFollowsThePortalsColourSchemeInLightAndDark) {
    auto* window = harness->open("settings", "gallery.html", {900, 1000});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(
        harness->wait_for(*window, "document.querySelector('#root')?.childElementCount > 0"));
    // Set once for both passes: the variable is resolved again when the scheme changes.
    harness->run(*window, "document.body.style.background = 'var(--window-bg)';");
    // Light must come first: the portal starts on light, and only the dark pass switches it.
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark)
            portal->set_scheme(1);
        // The switch reaches the page asynchronously, so the colours are read only after the media
        // query agrees.
        EXPECT_TRUE(harness->wait_for(
            *window, std::string("matchMedia('(prefers-color-scheme: dark)').matches === ") +
                         (dark ? "true" : "false")));
        // Custom properties come back as written in the stylesheet, not as rgb(), so hex strings
        // can be compared once trimmed.
        auto colours = harness->run(*window, R"JS(
            const style = getComputedStyle(document.documentElement);
            return [style.getPropertyValue('--window-bg').trim(), style.getPropertyValue('--hud-bg').trim()];)JS");
        // Window colours follow the appearance; HUD colours stay dark.
        EXPECT_EQ(colours, (json{{"ok", {dark ? "#1c1e21" : "#f7f7f8", "#1f2124eb"}}}));
        // Lets the page repaint in the new colours before the picture is taken.
        harness->run(*window, "await new Promise((r) => setTimeout(r, 300));");
        EXPECT_TRUE(harness->save_png(*window, std::string(PIMO_SCREENSHOTS) + "/gallery-" +
                                                   (dark ? "dark" : "light") + ".png"));
    }
    EXPECT_EQ(harness->problems(*window)["errors"], json::array());
    // Takes the shared portal off dark, which would otherwise carry over to whatever runs next.
    portal->set_scheme(0);
    window->destroy();
}

}  // namespace
}  // namespace pimo_capture_lib
