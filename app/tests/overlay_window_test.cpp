// The overlay page in real framework windows under Xvfb (WebKitGTK): two displays of one session
// from `active_session`, a selection on one clearing the other's through the framework's event,
// and Ctrl+C posting the export of the selected area.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/tests/support/fake_portal.hpp"
#include "app/tests/support/page_harness.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using testing::PageHarness;

// Display 1 at scale 1 and display 2 at scale 2, side by side.
json session_info() {
    // Bounds are in logical units and the pixel size is multiplied by the scale: display 2 starts
    // at x = 600, is 600 by 400 logical units and has 1200 by 800 pixels.
    auto frame = [](int id, int x, int scale) {
        return json{{"display",
                     {{"id", id},
                      {"bounds", {{"x", x}, {"y", 0}, {"width", 600}, {"height", 400}}},
                      {"scale", scale}}},
                    {"pixelWidth", 600 * scale},
                    {"pixelHeight", 400 * scale}};
    };
    // The session id 7 comes back in the export path and in the overlay_rendered arguments, so
    // those expectations must change along with it.
    return json{{"recording", nullptr},
                {"recordingMode", nullptr},
                {"id", 7},
                {"frames", {frame(1, 0, 1), frame(2, 600, 2)}},
                {"windows", json::array()},
                {"selection", nullptr}};
}

// Presses, moves and releases the primary pointer over the view, as a mouse drag does.
std::string drag_script(int x0, int y0, int x1, int y1) {
    // A move reports button -1 because no button changes, while buttons stays 1 until the release
    // sets it to 0. The coordinates are relative to the viewport, and the events are dispatched
    // one after another within a single script.
    return "const view = document.querySelector('[data-screenshot-view]');"
           "const fire = (type, x, y, buttons) => view.dispatchEvent(new PointerEvent(type, {"
           "bubbles: true, cancelable: true, pointerId: 1, isPrimary: true, pointerType: 'mouse',"
           "button: type === 'pointermove' ? -1 : 0, buttons, clientX: x, clientY: y}));" +
           ("fire('pointerdown', " + std::to_string(x0) + ", " + std::to_string(y0) + ", 1);") +
           ("fire('pointermove', " + std::to_string(x1) + ", " + std::to_string(y1) + ", 1);") +
           ("fire('pointerup', " + std::to_string(x1) + ", " + std::to_string(y1) + ", 0);") +
           "return true;";
}

// One harness, portal and bus serve the whole suite. The members are static because the suite's
// set-up and the command handlers use them without a test object.
class OverlayWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The bus and the portal exist before the harness is built and are deleted after it, so
        // the application inside never outlives the services around it.
        bus = new pimo_framework::testing::SessionBus;
        portal = new testing::FakePortal(2);
        testing::HarnessOptions options;
        options.assemble = [](pimo_framework::application::Application& app) {
            ipc::grant_capabilities(app.capabilities());
            ipc::allow_page_events(app);
        };
        // Both windows receive the same session with both displays in it.
        options.commands["active_session"] = [](auto, auto responder) {
            responder.resolve(session_info().dump());
        };
        // These commands are recorded and answered with null. The handler captures the name by
        // value, since the loop variable is gone by the time a page calls.
        for (const char* name : {"overlay_rendered", "focus_overlay", "cancel_capture"}) {
            options.commands[name] = [name](pimo_framework::commands::Call call, auto responder) {
                std::lock_guard lock(mutex);
                calls.push_back(std::string(name) + " " + call.window + " " + call.args_json);
                responder.resolve("null");
            };
        }
        harness = new PageHarness(std::move(options));
    }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
        delete portal;
        delete bus;
    }
    // Returns a copy made under the lock, so a caller can search it while handlers go on adding
    // entries.
    static std::vector<std::string> calls_now() {
        std::lock_guard lock(mutex);
        return calls;
    }
    static PageHarness* harness;
    static testing::FakePortal* portal;
    static pimo_framework::testing::SessionBus* bus;
    static std::mutex mutex;  // guards `calls`
    // An entry is the command, the window label and the arguments, joined by spaces, such as:
    // overlay_rendered overlay-1 {"session":7}
    static std::vector<std::string> calls;
};

PageHarness* OverlayWindowTest::harness = nullptr;
testing::FakePortal* OverlayWindowTest::portal = nullptr;
pimo_framework::testing::SessionBus* OverlayWindowTest::bus = nullptr;
std::mutex OverlayWindowTest::mutex;
std::vector<std::string> OverlayWindowTest::calls;

TEST_F(OverlayWindowTest, ASelectionOnOneDisplayClearsTheOtherAndCtrlCPostsTheArea) {
    auto* first = harness->open("overlay-1", "overlay.html?backdrop=native", {600, 400});
    auto* second = harness->open("overlay-2", "overlay.html?backdrop=native", {600, 400});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The drag script looks up this element and dispatches on it at once, so it must exist in both
    // pages before the first drag.
    for (auto* window : {first, second})
        ASSERT_TRUE(harness->wait_for(*window,
                                      "document.querySelector('[data-screenshot-view]') !== null"));
    EXPECT_TRUE(harness->wait_for(*first, "true"));

    harness->run(*first, drag_script(100, 100, 300, 250));
    ASSERT_TRUE(
        harness->wait_for(*first, "document.querySelector('[aria-label=\"Tools\"]') !== null"));
    // The drag from (50, 50) to (250, 200) selects an area 200 wide and 150 high, which the export
    // path and the metadata below depend on.
    harness->run(*second, drag_script(50, 50, 250, 200));
    ASSERT_TRUE(
        harness->wait_for(*second, "document.querySelector('[aria-label=\"Tools\"]') !== null"));
    // The second display's start reached the first through the framework's event.
    EXPECT_TRUE(harness->wait_for(*first, "document.querySelector('[data-selection]') === null"));

    // The event starts at the body and bubbles, so a listener on the document or the window hears
    // it too.
    harness->run(
        *second,
        "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'c', code: 'KeyC', "
        "ctrlKey: true, bubbles: true, cancelable: true})); return true;");
    // The path carries session 7, display 2, the copy action and the area as x, y, width and
    // height in logical units.
    const std::string path = "/export/7/2/copy/50,50,200,150";
    bool posted = false;
    std::vector<std::uint8_t> body;
    // At most 100 waits of 20 ms, about two seconds. The wait runs as a script in the page, so the
    // page keeps working while the test polls.
    for (int attempt = 0; attempt < 100 && !posted; ++attempt) {
        harness->run(*second, "await new Promise((r) => setTimeout(r, 20));");
        for (const auto& request : harness->private_requests()) {
            if (request.path == path && request.method == "POST") {
                posted = true;
                body = request.body;
            }
        }
    }
    ASSERT_TRUE(posted);
    ASSERT_GE(body.size(), 4u);
    // The body opens with the length of the JSON text as four bytes, lowest first: 44, 1, 0, 0
    // would mean 44 + 256 = 300 bytes.
    const std::uint32_t length = body[0] | (body[1] << 8) | (body[2] << 16) | (body[3] << 24);
    ASSERT_EQ(body.size(), 4u + length);  // no annotations: no pixels follow
    const auto metadata = json::parse(std::string(body.begin() + 4, body.end()));
    // The source area is in pixels of the display at scale 2, so 50,50,200,150 doubles to
    // 100,100,400,300, while logicalWidth stays 200.
    EXPECT_EQ(metadata["sourceArea"],
              (json{{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}));
    EXPECT_EQ(metadata["logicalWidth"], 200);

    // Each overlay says it rendered once its frame is drawn, which a loaded machine does late.
    for (std::string_view label : {"overlay-1", "overlay-2"}) {
        // The doubled braces are fmt's escape for single ones, which gives the same text as the
        // handler records.
        const std::string rendered = fmt::format("overlay_rendered {} {{\"session\":7}}", label);
        bool seen = false;
        // Up to 1500 waits of 20 ms allow about 30 seconds for each label, and the loop ends as
        // soon as the entry appears.
        for (int attempt = 0; attempt < 1500 && !seen; ++attempt) {
            const auto calls = calls_now();
            seen = std::find(calls.begin(), calls.end(), rendered) != calls.end();
            if (!seen)
                harness->run(*second, "await new Promise((r) => setTimeout(r, 20));");
        }
        EXPECT_TRUE(seen) << rendered;
    }
    harness->save_png(*second, std::string(PIMO_SCREENSHOTS) + "/overlay-window.png");
    // The frame answer here is not a frame: it is refused (and logged), never shown sheared.
    EXPECT_EQ(harness->problems(*first)["violations"], json::array());
    first->destroy();
    second->destroy();
}

}  // namespace
}  // namespace pimo_capture_lib
