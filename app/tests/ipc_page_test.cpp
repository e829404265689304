// The command layer behind real pages: WebKitGTK windows under Xvfb, labelled as the
// application's windows, with the application's grants, page events and typed events.
#include <gtest/gtest.h>

#include "app/src/commands/capture.hpp"
#include "app/src/commands/commands.hpp"
#include "app/src/commands/image_editor.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"

namespace pimo_capture_lib::ipc {
namespace {

namespace core = pimo_capture_core;
namespace log = pimo_capture_core::log;
namespace cmd = pimo_capture_lib::commands;
using nlohmann::json;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_for;
using pimo_framework::testing::pump_until;
using pimo_framework::testing::run_script;
using pimo_framework::window::Window;

// The page has no script of its own, so the calls and listeners come from the scripts the tests
// run in it.
constexpr std::string_view kPage = "<!doctype html><html><body>page</body></html>";

// The application and its task runtime are made once and shared by the tests of this suite, while
// windows belong to a single test. State kept in a page, such as its list of received events,
// therefore does not reach the next test.
class IpcPageTest : public ::testing::Test {
  protected:
    // The order matters: handlers are served on the description, the description is mounted on the
    // application, the assets are set, and then the application starts. Windows are opened by the
    // tests after that.
    static void SetUpTestSuite() {
        tasks = new shell::tasks::TaskRuntime({.workers = 2, .blocking = 2});
        app = new Application({.id = "app.pimo.ipc_test",
                               .name = "IPC Test",
                               .page_scheme = "pimo-app",
                               .arguments = {"ipc_page_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        auto description = typed_description();
        // A plain function works as a handler as well as the coroutines below. Success without a
        // value reaches the page as an ok of null.
        description.commands.serve(
            cmd::capture::cancel_capture,
            [](core::capture::SessionId) -> std::expected<void, IpcError> { return {}; });
        description.commands.serve(
            cmd::recording::recording_camera_preview,
            [](std::optional<std::string> camera)
                -> asio::awaitable<std::expected<void, IpcError>> {
                // A missing or null camera succeeds and a named one fails, so a single handler
                // yields both kinds of answer for the table of calls.
                if (camera)
                    co_return std::unexpected(IpcError::platform("no camera " + *camera));
                co_return std::expected<void, IpcError>{};
            });
        // Answers how many bytes of edit reached it.
        description.commands.serve(
            cmd::image_editor::save_image_project,
            [](std::uint32_t, std::uint32_t,
               std::string project) -> asio::awaitable<std::expected<void, IpcError>> {
                // The command has no result value, so the size is returned in the message of an
                // error. The test reads it from there.
                co_return std::unexpected(IpcError::internal(std::to_string(project.size())));
            });
        auto mounted = mount(*app, description, {app, nullptr, tasks});
        ASSERT_TRUE(mounted) << mounted.error();

        // The requested path is ignored and the same page is served for whatever is asked.
        app->set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        auto started = app->start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
    }

    static void TearDownTestSuite() {
        // The application goes first because the mounted commands were handed the task runtime's
        // pointer.
        delete app;
        delete tasks;
    }

    // Destroying a window needs the main loop to run before it leaves the application's list.
    // Labels such as overlay-1 are opened again by other tests, so this waits until the list is
    // empty.
    void TearDown() override {
        for (auto* each : app->windows())
            each->destroy();
        pump_until([] { return app->windows().empty(); });
    }

    // Returns once the page has loaded, so scripts can run in it at once. EXPECT is used because
    // the ASSERT macros work only in functions that return void.
    static Window& open(std::string label) {
        auto made = app->create_window({.label = std::move(label), .url = "page.html"});
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(pimo_framework::testing::wait_for_page(**made));
        return **made;
    }

    // The command name is quoted as JSON, but args is pasted in as JavaScript source. That lets a
    // test pass an expression such as ' '.repeat(100000), which the page evaluates. The answer is
    // an object with either ok or error.
    static json invoke(Window& window, std::string_view command, std::string_view args) {
        return run_script(window, fmt::format("return await pimoFramework.invoke({}, {});",
                                              json(command).dump(), args));
    }

    // Listeners of one page share the array window.got, which is created on the first call and
    // kept on later ones, so events of different names stay in order of arrival. The doubled
    // braces are format escapes for single ones. The await keeps the script from ending before the
    // listener is registered.
    static void listen(Window& window, std::string_view event) {
        run_script(window, fmt::format("window.got = window.got || [];"
                                       "await pimoFramework.invoke('plugin:event|listen', {{"
                                       "event: {}, target: {{kind: 'Any'}}, handler: "
                                       "pimoFramework.registerCallback(m => got.push(m))}});",
                                       json(event).dump()));
    }

    // What the page's listeners received, after giving deliveries time to arrive.
    static json received(Window& window, std::size_t at_least) {
        json got;
        // Waits for the wanted count. With at_least 0 the first look already satisfies it, so
        // proving that nothing came rests on the pause that follows.
        pump_until([&] {
            got = run_script(window, "return window.got || [];")["ok"];
            return got.size() >= at_least;
        });
        // Gives surplus deliveries time to show up. The array is then read again and cut down to
        // pairs of event name and payload, so one event too many fails the comparison.
        pump_for(std::chrono::milliseconds(100));
        return run_script(window,
                          "return (window.got || []).map(m => [m.event, m.payload]);")["ok"];
    }

    // Static because the suite's set-up and tear-down run without a fixture object.
    static inline Application* app = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
};

TEST_F(IpcPageTest, CallsAreRefusedAnsweredOrRejectedAsThePagesExpect) {
    auto& main = open("main");
    auto& settings = open("settings");
    auto& overlay = open("overlay-1");
    struct Case {
        Window* window;
        std::string_view command;
        std::string_view args;
        json answer;
    };
    // Three layers answer in turn. A window without the grant is refused by the ACL, and a granted
    // command that set-up gave no handler is not found. Arguments that do not fit are rejected
    // with the name of the argument. These errors are plain strings, while an error from a handler
    // is an object with kind and message. A missing session is an error, whereas a null camera is
    // a valid empty optional.
    const Case cases[] = {
        {&settings,
         "launch_capture",
         "{}",
         {{"error", "Command launch_capture not allowed by ACL"}}},
        {&settings, "Get_settings", "{}", {{"error", "Command Get_settings not allowed by ACL"}}},
        {&main, "recording_state", "{}", {{"error", "Command recording_state not allowed by ACL"}}},
        {&main,
         "capture_launcher_state",
         "{}",
         {{"error", "Command capture_launcher_state not found"}}},
        {&main, "finish_recording", "{id: 1}", {{"error", "Command finish_recording not found"}}},
        {&overlay, "cancel_capture", "{session: 3}", {{"ok", nullptr}}},
        {&overlay,
         "cancel_capture",
         "{}",
         {{"error",
           "invalid args `session` for command `cancel_capture`: command "
           "cancel_capture missing required key session"}}},
        {&overlay, "recording_camera_preview", "{camera: null}", {{"ok", nullptr}}},
        {&overlay,
         "recording_camera_preview",
         "{camera: 'usb'}",
         {{"error", {{"kind", "platform"}, {"message", "no camera usb"}}}}},
        {&overlay,
         "recording_camera_preview",
         "{camera: 5}",
         {{"error",
           "invalid args `camera` for command `recording_camera_preview`: invalid "
           "type: integer `5`, expected a string"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke(*c.window, c.command, c.args), c.answer) << c.command << " " << c.args;
}

// Each class of command takes arguments up to its own size: a save carries an edit past every
// other class's size, where a session id padded to 100 KB is refused unread.
TEST_F(IpcPageTest, ArgumentsAreRefusedPastTheirCommandClassesSize) {
    auto& overlay = open("overlay-1");
    // The project is 2 * 1024 * 1024 = 2097152 quotes. Escaped, each takes two bytes, so the
    // arguments exceed 4 MiB, yet the handler counts 2097152 again after parsing.
    auto& editor = open("image-editor");
    // The arguments arrive as compact JSON: 20 bytes up to the opening quote of pad, 100000
    // spaces, then a quote and a brace, which makes 100022. The limit applies to the whole text,
    // though the session itself is valid.
    EXPECT_EQ(invoke(overlay, "cancel_capture", "{session: 3, pad: ' '.repeat(100000)}"),
              (json{{"error",
                     "invalid args for command `cancel_capture`: 100022 bytes, more than the "
                     "65536 it takes"}}));
    // A saved edit of 2 MiB whose every quote is escaped in the arguments.
    EXPECT_EQ(invoke(editor, "save_image_project",
                     "{session: 1, revision: 1, project: '\"'.repeat(2 * 1024 * 1024)}"),
              (json{{"error", {{"kind", "internal"}, {"message", "2097152"}}}}));
}

TEST_F(IpcPageTest, TypedEventsReachEveryPageOrTheOneWindowNamed) {
    auto& image = open("image-editor");
    auto& video = open("video-editor");
    // The two windows listen to different sets, so a broadcast, an event for one window and an
    // event a page did not ask for can be told apart.
    listen(image, "capture-ended");
    listen(video, "capture-ended");
    listen(video, "recent-changed");

    EXPECT_TRUE(emit(*app, ShareProgress{{2}, 0.5f})) << "nobody listens: still a success";
    // SessionId can be written as JSON but is not an event type, so emitting it fails with the
    // type's name and nothing is sent.
    EXPECT_EQ(emit(*app, core::capture::SessionId{2}),
              pimo_framework::fail("no event is mounted for SessionId"));
    ASSERT_TRUE(emit_to(*app, "video-editor", CaptureEnded{{4}}));
    ASSERT_TRUE(emit(*app, RecentChanged{}));
    // Both events arrive in the order they were emitted. RecentChanged has no fields and its
    // payload is null, not an empty object.
    EXPECT_EQ(received(video, 2), json::array({json::array({"capture-ended", {{"session", 4}}}),
                                               json::array({"recent-changed", nullptr})}));
    // The image editor listens to capture-ended too, so an empty list shows that emit_to kept the
    // event to the window it named.
    EXPECT_EQ(received(image, 0), json::array());

    ASSERT_TRUE(emit(*app, CaptureEnded{{5}}));
    // The list still starts with session 5, which also rules out a late delivery of session 4.
    EXPECT_EQ(received(image, 1), json::array({json::array({"capture-ended", {{"session", 5}}})}));
}

TEST_F(IpcPageTest, PagesEmitOnlyAWellFormedSelectionStartedFromAnOverlay) {
    auto& first = open("overlay-1");
    auto& second = open("overlay-2");
    auto& settings = open("settings");
    // The sender is overlay-2 and the listeners sit in other windows, so what they receive has
    // crossed from one page to another through the application.
    listen(first, "selection-started");
    listen(settings, "account-changed");
    listen(settings, "selection-started");
    // Must be in place before the calls that are refused, since the log line is looked up in it
    // afterwards.
    log::Capture lines;

    EXPECT_EQ(invoke(second, "plugin:event|emit",
                     "{event: 'selection-started', payload: {session: 3, display: 2}}"),
              (json{{"ok", nullptr}}));
    // The payload is well formed here. The settings window is refused because it lacks the grant
    // to emit at all.
    EXPECT_EQ(invoke(settings, "plugin:event|emit",
                     "{event: 'selection-started', payload: {session: 3, display: 1}}"),
              (json{{"error", "Command plugin:event|emit not allowed by ACL"}}));
    // An overlay may emit, but only events opened to pages: the name is checked after the window's
    // grant.
    EXPECT_EQ(invoke(second, "plugin:event|emit", "{event: 'account-changed', payload: {}}"),
              (json{{"error", "Event account-changed may not be emitted by pages"}}));
    // A missing field, a negative number and a null in place of the object are refused alike. The
    // page gets one general message, and the exact reason goes to the log.
    for (auto payload : {"{session: 3}", "{session: 3, display: -1}", "null"}) {
        EXPECT_EQ(invoke(second, "plugin:event|emit",
                         fmt::format("{{event: 'selection-started', payload: {}}}", payload)),
                  (json{{"error",
                         "Event selection-started may not be emitted by pages with this payload"}}))
            << payload;
    }
    // The log names the window and the cause. Column 13 is the closing brace of {"session":3},
    // where the parser finds that display is missing.
    EXPECT_TRUE(lines.contains(log::Level::Warn, "pimo_framework::commands",
                               "overlay-2: refused the payload of the page event "
                               "selection-started: missing field `display` at line 1 "
                               "column 13"));

    // One accepted emit gives exactly one delivery per listener. The settings page also listens to
    // account-changed, so its list would show a refused event that had slipped through.
    const json selection =
        json::array({json::array({"selection-started", {{"session", 3}, {"display", 2}}})});
    EXPECT_EQ(received(first, 1), selection);
    EXPECT_EQ(received(settings, 1), selection);
}

}  // namespace
}  // namespace pimo_capture_lib::ipc
