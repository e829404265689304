// The application, its windows and the page channel, against real web views under Xvfb. One
// application serves every case; pages come from the test's own origin "pimo-test://localhost".
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "framework/src/app_menu.hpp"
#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace pimo_framework {
namespace {

namespace log = pimo_capture_core::log;
using application::Application;
using nlohmann::json;
using testing::pump_for;
using testing::pump_until;
using testing::run_script;

// The title is what the page-load test reads back, and the button sits inside the drag region so
// that the double-click test can tell a click on a control from a click on the bar itself.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>test page</title></head><body>"
    "<div id=bar data-pimo-drag-region style='height:40px'>bar <button>b</button></div>"
    "</body></html>";

// A green page whose load waits for a picture the test answers when it chooses.
constexpr std::string_view kHeldPage =
    "<!doctype html><html><body style='margin:0;background:#00ff00'>"
    "<img src='test-data://localhost/held.svg'></body></html>";

// What the handlers saw, for the test bodies to compare. The handlers reach it through the
// fixture's static pointer, so it has to exist before the application starts and outlive it;
// TearDown empties it between cases.
struct Observed {
    std::mutex mutex;  // guards everything below; handlers run on several threads
    // Only the whoami handler records here; the other commands answer without leaving a trace.
    std::vector<commands::Call> calls;
    // Each test-data request except those for "/held.svg", which go to `held` instead.
    std::vector<scheme::Request> requests;
    // "ready", "exit" for a request without a code, or "exit N" for one with a code, in the order
    // they came.
    std::vector<std::string> run_events;
    // The handler's name, a space and the entry's id, such as "first app-settings", so that one
    // list shows both who heard an event and in what order.
    std::vector<std::string> menu_events;
    // Answers of requests for "/held.svg", kept until a test gives them.
    std::vector<scheme::Responder> held;
};

// The application and the record are static and live for the whole suite, while windows belong to
// a single case. What a case changes on the application itself, such as its menu or its menu
// handlers, is not undone by TearDown and stays for the cases that run later.
class WebviewTest : public ::testing::Test {
  protected:
    // The order matters: the record is made first because the handlers write to it, then come the
    // grants, commands, schemes, assets and event handlers, and start() is last, so nothing can be
    // asked of the application before it can answer.
    static void SetUpTestSuite() {
        observed = new Observed;
        app = new Application({.id = "app.pimo.framework_test",
                               .name = "Framework Test",
                               .page_scheme = "pimo-test",
                               .arguments = {"webview_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        auto& grants = app->capabilities();
        // "granted_without_handler" and "plugin:window|no_such_command" are granted although
        // nothing answers them. Without the grant they would be refused by the ACL, and the "not
        // found" answer could not be reached.
        for (auto command :
             {"greet", "roomy", "odd_bytes", "whoami", "later", "failing",
              "granted_without_handler", "plugin:event|listen", "plugin:event|unlisten",
              "plugin:event|emit", "plugin:window|close", "plugin:window|destroy", "plugin:log|log",
              "plugin:window|no_such_command"})
            grants.grant(command, "*");
        // The command has a handler, so when main calls it the refusal can come only from the
        // grant naming another window.
        grants.grant("only_other", "other");
        // The pattern covers a label such as "editor-1" and leaves out "main"; the double-click
        // test uses one window of each kind.
        grants.grant("plugin:window|internal_toggle_maximize", "editor-*");

        // Takes the call by value and moves it into the record under the lock. It captures
        // nothing, since `observed` is static, so handlers can copy it freely.
        auto record = [](commands::Call call) {
            std::lock_guard lock(observed->mutex);
            observed->calls.push_back(std::move(call));
        };
        // The answer is JSON text, hence the dump(). Arguments without a name give {"hello":"?"}
        // instead of failing.
        app->register_command("greet", [](commands::Call call, commands::Responder answer) {
            auto args = json::parse(call.args_json);
            answer.resolve(json{{"hello", args.value("name", "?")}}.dump());
        });
        app->register_command("whoami", [record](commands::Call call, commands::Responder answer) {
            // Copied before the call is moved into the record, because `call.window` may be empty
            // afterwards. The answer is the label as a JSON string, taken from the call and not
            // from its arguments.
            auto window = call.window;
            record(std::move(call));
            answer.resolve(json(window).dump());
        });
        // Answers how many bytes of arguments reached it.
        app->register_command(
            "roomy",
            [](commands::Call call, commands::Responder answer) {
                // A plain decimal number is valid JSON, so the page receives it as a number: a
                // name of 70,000 letters is answered with 70011.
                answer.resolve(std::to_string(call.args_json.size()));
            },
            256 * 1024);
        // Fails with a file name's bytes, which are not UTF-8 text.
        app->register_command("odd_bytes", [](commands::Call, commands::Responder answer) {
            // reject_text takes plain text, while reject, used by "failing", takes JSON. The page
            // is expected to see U+FFFD in place of the 0xff byte. The escape ends at the dot,
            // which is no hexadecimal digit.
            answer.reject_text("cannot read /tmp/\xff.png");
        });
        app->register_command("only_other", [](commands::Call, commands::Responder answer) {
            answer.resolve("true");
        });
        app->register_command("failing", [](commands::Call, commands::Responder answer) {
            // The error is a JSON object, so the page's promise is rejected with an object whose
            // fields it can read, not with a string.
            answer.reject(R"({"kind":"internal","message":"disk full"})");
        });
        // Answers from a thread of its own, after the handler has returned.
        app->register_command("later", [](commands::Call call, commands::Responder answer) {
            // Both are captured by copy because the handler's parameters are gone by the time the
            // thread wakes. The thread is detached and nothing joins it, so a test that uses this
            // command has to wait for its answer.
            std::thread([call, answer] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                answer.resolve(call.args_json);
            }).detach();
        });
        app->allow_page_event("selection-started",
                              [](std::string_view payload) -> std::expected<void, std::string> {
                                  // An empty result lets the event through; the text of an error
                                  // refuses it and ends up in the log. {"display":2} passes and {}
                                  // does not.
                                  if (json::parse(payload).contains("display"))
                                      return {};
                                  return std::unexpected("no display");
                              });
        app->register_scheme("test-data", [](scheme::Request request, scheme::Responder answer) {
            if (request.path == "/held.svg") {
                // No answer is given here. Keeping the responder is what holds the page's load
                // open until give_picture() uses it.
                std::lock_guard lock(observed->mutex);
                observed->held.push_back(answer);
                return;
            }
            // The reversed copy and the path comparison below both read the request, so they must
            // come before it is moved into the record.
            std::vector<std::uint8_t> reversed(request.body.rbegin(), request.body.rend());
            bool image = request.path == "/picture.svg";
            {
                // The lock has a block of its own and is released before the answering thread
                // starts, so an answer never waits for a test that is reading the record.
                std::lock_guard lock(observed->mutex);
                observed->requests.push_back(std::move(request));
            }
            // Answers from another thread, as a handler doing slow work would. Everything the
            // thread needs is captured by value, since the handler returns at once.
            std::thread([answer, reversed, image] {
                if (image) {
                    std::string_view svg =
                        "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>";
                    answer.respond(
                        {200, {{"Content-Type", "image/svg+xml"}}, {svg.begin(), svg.end()}});
                } else {
                    // 201 instead of the usual 200, so that the test can see the handler's own
                    // status reach the page.
                    answer.respond({201, {{"Content-Type", "application/octet-stream"}}, reversed});
                }
            }).detach();
        });
        // Paths come with a leading slash and without the query: a window opened on
        // "page.html?section=general" is served from "/page.html". Any other path is an error, not
        // an empty page.
        app->set_assets([](std::string_view path) -> std::expected<scheme::Asset, std::string> {
            if (path == "/held.html")
                return scheme::Asset{{kHeldPage.begin(), kHeldPage.end()}, "text/html", {}};
            if (path != "/page.html")
                return std::unexpected("asset not found: " + std::string(path));
            return scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
        });
        // Events other than an exit request and readiness are ignored. The handler takes the lock
        // itself, so no test may hold it while it pumps the main loop.
        app->on_run_event([](Application&, const application::RunEvent& event) {
            std::lock_guard lock(observed->mutex);
            if (auto* exit = std::get_if<application::run_event::ExitRequested>(&event)) {
                // The code is optional: exit(3) is recorded as "exit 3", while the request that
                // follows the last window's end has no code and is recorded as "exit".
                observed->run_events.push_back(exit->code ? "exit " + std::to_string(*exit->code)
                                                          : "exit");
                // TearDown destroys the last window after each case, which asks for an exit.
                // Preventing it keeps the one application running for the next case.
                if (prevent_exit)
                    exit->prevent();
            } else if (std::holds_alternative<application::run_event::Ready>(event)) {
                observed->run_events.push_back("ready");
            }
        });
        // If the start fails, its message is shown here, which says more than the failures of the
        // cases would.
        auto started = app->start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
    }

    // The application goes first, because its handlers write through `observed` for as long as it
    // exists.
    static void TearDownTestSuite() {
        delete app;
        delete observed;
    }

    // Windows are destroyed, not closed, since a close can be prevented by a page or a handler and
    // a window would then leak into the next case.
    void TearDown() override {
        for (auto* each : app->windows())
            each->destroy();
        // The wait comes before the lock: handlers that run while the loop is pumped take the same
        // mutex, and it is not recursive. It also comes before the clearing, so that events raised
        // by the windows' end, such as the exit request, are dropped with the rest.
        pump_until([] { return app->windows().empty(); });
        std::lock_guard lock(observed->mutex);
        observed->calls.clear();
        observed->requests.clear();
        observed->run_events.clear();
        observed->menu_events.clear();
        observed->held.clear();
    }

    // Opens a window and returns once its page has loaded, so scripts can run in it at once. The
    // window belongs to the application; the reference is good until the window closes or is
    // destroyed, at the latest in TearDown.
    static window::Window& open(std::string label, window::Options options = {}) {
        options.label = std::move(label);
        // The label argument replaces any label in the options, and an empty address stands for
        // the ordinary test page.
        if (options.url.empty())
            options.url = "page.html";
        auto made = app->create_window(std::move(options));
        EXPECT_TRUE(made.has_value());
        EXPECT_TRUE(testing::wait_for_page(**made));
        return **made;
    }

    // `args` is JavaScript source, not JSON, so a case can pass 'x'.repeat(70000) or 1n. The
    // command is quoted through json, which makes it a safe string literal. The result is {"ok":
    // answer} when the promise resolves and {"error": reason} when it is rejected.
    static json invoke(window::Window& window, std::string_view command, std::string args) {
        return run_script(window, fmt::format("return await pimoFramework.invoke({}, {});",
                                              json(command).dump(), args));
    }

    // Waits for the held page's picture to be asked for, or answers it.
    static bool picture_asked() {
        // The lock is taken inside the condition and released between checks; held across the
        // pumping, it would block the scheme handler that is to fill the list.
        return pump_until([] {
            std::lock_guard lock(observed->mutex);
            return !observed->held.empty();
        });
    }
    static void give_picture() {
        std::lock_guard lock(observed->mutex);
        std::string_view svg = "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>";
        // Answers every request kept so far, then forgets them, so a second call cannot answer the
        // same request twice.
        for (const auto& answer : observed->held)
            answer.respond({200, {{"Content-Type", "image/svg+xml"}}, {svg.begin(), svg.end()}});
        observed->held.clear();
    }

    static inline Application* app = nullptr;
    static inline Observed* observed = nullptr;
    // Read by the run-event handler on each exit request. A test that sets it to false must set it
    // back, or the next window teardown would let the application exit.
    static inline bool prevent_exit = true;
};

// Sends a key press to the window the way the X server would deliver it.
void press(window::Window& window, guint keyval, GdkModifierType modifiers) {
    // The GDK window exists only once the GTK window has been realised, so the window must have
    // been shown before a key can be sent to it.
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window.native_handle()));
    GdkDisplay* display = gdk_window_get_display(target);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own;
    // without it the window would lose a reference it still needs.
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // GTK matches window accelerators by hardware keycode and group, not by the key value alone,
    // so both are looked up in the keymap. The first key that produces the value is enough. If the
    // keymap has none, the keycode stays 0.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    if (count > 0) {
        event->key.hardware_keycode = guint16(keys[0].keycode);
        event->key.group = guint8(keys[0].group);
    }
    // The array belongs to the caller, and g_free accepts the null left when nothing was found.
    g_free(keys);
    // GTK expects an input event to name its device, which a new event lacks.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // The dispatch is synchronous: when press() returns, the handlers of the accelerator have run,
    // and so the menu test reads its events without pumping.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

TEST_F(WebviewTest, CommandsAreAnsweredOrRefusedWithTheFixedTexts) {
    auto& main = open("main");
    struct Case {
        const char* command;
        const char* args;
        json outcome;
    };
    // The cases walk through the stages a call passes. The ACL comes first, so a command never
    // granted reads as "not allowed" even though it does not exist either; a granted one without a
    // handler reads as "not found"; then come the handler's own errors, as an object and as text.
    // The BigInt fails while the page turns its arguments into JSON, so no handler sees them.
    for (const auto& [command, args, outcome] : {
             Case{"greet", "{name: 'Ann'}", {{"ok", {{"hello", "Ann"}}}}},
             Case{"only_other", "{}", {{"error", "Command only_other not allowed by ACL"}}},
             Case{"never_granted", "{}", {{"error", "Command never_granted not allowed by ACL"}}},
             Case{"granted_without_handler",
                  "{}",
                  {{"error", "Command granted_without_handler not found"}}},
             Case{"plugin:window|no_such_command",
                  "{}",
                  {{"error", "Command plugin:window|no_such_command not found"}}},
             Case{"failing", "{}", {{"error", {{"kind", "internal"}, {"message", "disk full"}}}}},
             Case{"odd_bytes", "{}", {{"error", "cannot read /tmp/\uFFFD.png"}}},
             Case{"greet",
                  "{big: 1n}",
                  {{"error", "Error: JSON.stringify cannot serialize BigInt."}}},
         }) {
        EXPECT_EQ(invoke(main, command, args), outcome) << command;
    }
}

TEST_F(WebviewTest, ArgumentsPastTheirCommandsLimitAreRefusedUnreadAndErrorsQuoteAPrefix) {
    auto& main = open("main");
    // Writes JavaScript, not the text itself: sized("name", 5) is {name: 'x'.repeat(5)}. The long
    // string is thus built in the page and the script stays short.
    auto sized = [](std::string_view key, std::size_t n) {
        return fmt::format("{{{}: 'x'.repeat({})}}", key, n);
    };
    // greet takes the default 64 KiB, roomy 256 KiB, the framework's own commands 1 MiB; the
    // arguments {"name":"xx…"} are 11 bytes more than the repeated text.
    EXPECT_EQ(invoke(main, "greet", sized("name", 70'000)),
              (json{{"error",
                     "invalid args for command `greet`: 70011 bytes, more than the 65536 it "
                     "takes"}}));
    // The same 70,011 bytes greet refused just above pass here, so the limit belongs to the
    // command and not to the channel.
    EXPECT_EQ(invoke(main, "roomy", sized("name", 70'000)), (json{{"ok", 70'011}}));
    EXPECT_EQ(invoke(main, "roomy", sized("name", 300'000))["error"],
              "invalid args for command `roomy`: 300011 bytes, more than the 262144 it takes");
    // The arguments are 24 bytes more than the message: 22 for {"level":1,"message":" and 2 for
    // the closing quote and brace. This makes 500,024, under the limit of 1,048,576, and 1,100,024
    // in the next call, over it.
    EXPECT_EQ(invoke(main, "plugin:log|log", "{level: 1, message: 'x'.repeat(500000)}"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(main, "plugin:log|log", "{level: 1, message: 'x'.repeat(1100000)}")["error"],
              "invalid args for command `plugin:log|log`: 1100024 bytes, more than the 1048576 "
              "it takes");
    {
        std::lock_guard lock(observed->mutex);
        EXPECT_TRUE(observed->calls.empty()) << "a refused call reaches no handler";
    }

    // An error quotes 64 bytes at most, never half a character.
    std::string quoted = "{\"level\":9,\"message\":\"x";
    // The start is 23 bytes and each é takes 2 in UTF-8. Twenty of them make 63 bytes; one more
    // would make 65, past the 64 allowed, so the quote ends one byte short of the limit.
    for (int i = 0; i < 20; ++i)
        quoted += "é";
    // About 200 KB, well under the command's limit, so the size check lets it through and the
    // error comes from the level, which is out of range.
    EXPECT_EQ(invoke(main, "plugin:log|log", "{level: 9, message: 'x' + 'é'.repeat(100000)}"),
              (json{{"error", "invalid args `" + quoted + "…` for command `plugin:log|log`: " +
                                  "expected a `level` from 1 to 5 and a `message`"}}));
}

TEST_F(WebviewTest, AnAnswerFromAnotherThreadReachesThePage) {
    auto& main = open("main");
    // Three calls are in flight at once, each answered by its own thread in no fixed order.
    // Promise.all gives results in the order of its inputs, so the comparison holds only if each
    // answer reached the promise of its own call.
    EXPECT_EQ(run_script(main,
                         "return await Promise.all([1, 2, 3].map("
                         "n => pimoFramework.invoke('later', {n})));"),
              (json{{"ok", json::array({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}})}}));
}

TEST_F(WebviewTest, TheSenderIsTheWindowWhoseViewSentTheCommand) {
    auto& main = open("main");
    // The window named falsely below really exists, so the label claimed is one the framework
    // could have accepted.
    open("other");
    EXPECT_EQ(invoke(main, "whoami", "{window: 'other', label: 'other'}"), (json{{"ok", "main"}}));
    // A message posted past the runtime, naming another window, changes nothing either.
    run_script(main,
               "webkit.messageHandlers.pimoFramework.postMessage(JSON.stringify("
               "{page: 'x', kind: 'invoke', id: 1, command: 'whoami', args: '{}',"
               " window: 'other', label: 'other'}));");
    // The posted message bypasses the runtime, so there is no promise to await; the second
    // recorded call is the sign that it arrived. The first came from the invoke above.
    pump_until([] {
        std::lock_guard lock(observed->mutex);
        return observed->calls.size() == 2;
    });
    std::lock_guard lock(observed->mutex);
    // Stops here if the wait ran out, since the lines below index the second call.
    ASSERT_EQ(observed->calls.size(), 2u);
    EXPECT_EQ(observed->calls[1].window, "main");
    EXPECT_EQ(observed->calls[1].args_json, "{}");
}

TEST_F(WebviewTest, APageClosesOnlyItsOwnWindow) {
    auto& main = open("main");
    auto& other = open("other");
    log::Capture lines;
    for (auto command : {"plugin:window|close", "plugin:window|destroy"}) {
        // Both commands are tried, because destroying skips the question a close asks and must be
        // held to the same rule.
        EXPECT_EQ(invoke(main, command, "{label: 'other'}"),
                  (json{{"error", "Window main may only close itself, not other"}}));
    }
    EXPECT_TRUE(lines.contains(log::Level::Warn, "pimo_framework::commands",
                               "main: refused to close the window other"));
    // A window closes through the main loop, so the loop is given time to carry out a close that
    // was let through by mistake before the window is looked up.
    testing::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(app->window("other"), &other);

    // The promise is not awaited: the page goes away with its window and might never see the
    // answer.
    run_script(other, "pimoFramework.invoke('plugin:window|close', {label: 'other'});");
    EXPECT_TRUE(pump_until([] { return app->window("other") == nullptr; }));
    EXPECT_EQ(app->window("main"), &main);
}

TEST_F(WebviewTest, ListenersReceiveEventsForTheirTargetUntilTheyUnlisten) {
    auto& main = open("main");
    auto& other = open("other");
    // Registers a callback that collects whole messages in `window.got` and returns the answer to
    // the listen command, whose number is needed to unlisten. `target` is JavaScript source. A
    // second call in the same page keeps what was collected before.
    auto listen = [](window::Window& window, std::string target) {
        return run_script(window,
                          "window.got = window.got || [];"
                          "const handler = pimoFramework.registerCallback(m => got.push(m));"
                          "return await pimoFramework.invoke('plugin:event|listen',"
                          " {event: 'tick', target: " +
                              target + ", handler});");
    };
    auto any = listen(main, "{kind: 'Any'}");
    // This listener lives in the window other but asks for events aimed at main, so the window a
    // listener sits in and the target it hears can be told apart.
    auto for_main = listen(other, "{kind: 'WebviewWindow', label: 'main'}");
    ASSERT_TRUE(any["ok"].is_number()) << any;
    ASSERT_TRUE(for_main["ok"].is_number()) << for_main;

    // Polls the page until it has at least `count` messages, since events arrive asynchronously.
    // If the wait runs out, it returns what there is, and the comparison then shows the
    // difference.
    auto received = [](window::Window& window, std::size_t count) {
        json got;
        pump_until([&] {
            got = run_script(window, "return got;")["ok"];
            return got.size() >= count;
        });
        return got;
    };
    // The first event goes to everyone, the second to other, the third to main. Both listeners are
    // expected to get 1 and 3: the second misses the one in main, which is not its target, and the
    // one in other, which asked for main's events.
    ASSERT_TRUE(app->emit("tick", R"({"n":1})"));
    ASSERT_TRUE(app->emit_to("other", "tick", R"({"n":2})"));
    ASSERT_TRUE(app->emit_to("main", "tick", R"({"n":3})"));
    // The lists are compared whole. As event 2 was sent before event 3, a wrongly delivered one
    // would already stand between the two.
    EXPECT_EQ(received(main, 2),
              (json{{{"event", "tick"}, {"id", any["ok"]}, {"payload", {{"n", 1}}}},
                    {{"event", "tick"}, {"id", any["ok"]}, {"payload", {{"n", 3}}}}}));
    EXPECT_EQ(received(other, 2),
              (json{{{"event", "tick"}, {"id", for_main["ok"]}, {"payload", {{"n", 1}}}},
                    {{"event", "tick"}, {"id", for_main["ok"]}, {"payload", {{"n", 3}}}}}));

    EXPECT_EQ(
        invoke(main, "plugin:event|unlisten", "{event: 'tick', eventId: " + any["ok"].dump() + "}"),
        (json{{"ok", nullptr}}));
    ASSERT_TRUE(app->emit("tick", "4"));
    // Event 4 arriving in the window other proves it was sent, which gives meaning to the next
    // check, that main's list has not grown since it stopped listening.
    EXPECT_EQ(received(other, 3).back()["payload"], 4);
    EXPECT_EQ(run_script(main, "return got.length;"), (json{{"ok", 2}}));

    // Both the payload and the name are checked when emitting: the payload must be valid JSON, and
    // a name may not contain a space.
    EXPECT_FALSE(app->emit("tick", "{not json"));
    EXPECT_FALSE(app->emit("no spaces", "1"));
}

TEST_F(WebviewTest, PagesEmitOnlyTheEventsTheApplicationAllows) {
    auto& main = open("main");
    auto& other = open("other");
    // The other window listens for the forbidden event as well, so that one let through by mistake
    // would show up in its list.
    run_script(other,
               "window.got = [];"
               "for (const event of ['selection-started', 'capture-ended'])"
               "  await pimoFramework.invoke('plugin:event|listen', {event, target: {kind: 'Any'},"
               "    handler: pimoFramework.registerCallback(m => got.push(m.event))});");
    log::Capture lines;
    EXPECT_EQ(
        invoke(main, "plugin:event|emit", "{event: 'selection-started', payload: {display: 2}}"),
        (json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(main, "plugin:event|emit", "{event: 'capture-ended', payload: 1}"),
              (json{{"error", "Event capture-ended may not be emitted by pages"}}));
    EXPECT_TRUE(lines.contains(log::Level::Warn, "pimo_framework::commands",
                               "main: refused to emit the page event capture-ended"));
    // The name is allowed but the payload check refuses it. The page is told only that the payload
    // was not accepted; the reason given by the check, "no display", appears in the log line
    // below.
    EXPECT_EQ(invoke(main, "plugin:event|emit", "{event: 'selection-started', payload: {}}"),
              (json{{"error",
                     "Event selection-started may not be emitted by pages with this "
                     "payload"}}));
    EXPECT_TRUE(lines.contains(
        log::Level::Warn, "pimo_framework::commands",
        "main: refused the payload of the page event selection-started: no display"));
    // First waits for the event that should come, then a little longer for those that should not.
    // Comparing at once could miss a late one.
    pump_until([&] { return run_script(other, "return got;")["ok"].size() >= 1; });
    testing::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run_script(other, "return got;"), (json{{"ok", {"selection-started"}}}));
}

TEST_F(WebviewTest, ACloseRequestThePageOrTheApplicationPreventsKeepsTheWindow) {
    auto& main = open("main");
    // The handler counts before it prevents, so `asked` tells how often the page was consulted,
    // whichever way the close was requested.
    run_script(main,
               "window.asked = 0;"
               "await pimoFramework.onCloseRequested(e => { asked++; e.preventDefault(); });");
    gtk_window_close(main.native_handle());  // the window manager's close button
    EXPECT_TRUE(pump_until([&] { return run_script(main, "return asked;")["ok"] == 1; }));
    // The command succeeds although the window stays: it only asks for the close, and the page's
    // refusal is not reported as an error.
    EXPECT_EQ(invoke(main, "plugin:window|close", "{label: 'main'}"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(pump_until([&] { return run_script(main, "return asked;")["ok"] == 2; }));
    // Time for a close to go through in spite of the refusal; without it the window would be found
    // either way.
    testing::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(app->window("main"), &main);

    // The application's own handler decides first; the page is not asked.
    main.on_event([](window::Window&, const window::Event& event) {
        if (auto* close = std::get_if<window::event::CloseRequested>(&event))
            close->prevent();
    });
    main.close();
    testing::pump_for(std::chrono::milliseconds(100));
    // Still 2 after a third request, so the application's refusal ended the matter before the page
    // was reached.
    EXPECT_EQ(run_script(main, "return asked;"), (json{{"ok", 2}}));

    auto& share = open("share");
    // A listener that does not call preventDefault lets the close proceed; merely listening must
    // not keep a window open.
    run_script(share, "await pimoFramework.onCloseRequested(e => {});");
    share.close();
    EXPECT_TRUE(pump_until([] { return app->window("share") == nullptr; }));
}

TEST_F(WebviewTest, ABinaryPostReachesTheSchemeHandlerByteExactAndItsAnswerThePage) {
    auto& main = open("main");
    // Since 7 and 256 have no common factor, the pattern runs through all 256 byte values before
    // repeating, zeros and bytes above 127 included, so a conversion to text or a cut at a zero
    // would show. The handler sends the body back reversed, which cannot be mistaken for an echo,
    // and the page compares it byte by byte.
    auto answer =
        run_script(main,
                   "const body = new Uint8Array(70000);"
                   "for (let i = 0; i < body.length; i++) body[i] = (i * 7) % 256;"
                   "const response = await fetch('test-data://localhost/export/3?x=1', "
                   "{method: 'POST', body, headers: {'Content-Type': 'application/octet-stream'}});"
                   "const back = new Uint8Array(await response.arrayBuffer());"
                   "let reversed = back.length === body.length;"
                   "for (let i = 0; reversed && i < body.length; i++)"
                   "  reversed = back[i] === body[body.length - 1 - i];"
                   "return {status: response.status, reversed};");
    EXPECT_EQ(answer, (json{{"ok", {{"status", 201}, {"reversed", true}}}}));
    std::lock_guard lock(observed->mutex);
    // Exactly one request: the POST reaches the handler without another request, such as a
    // preflight, before it.
    ASSERT_EQ(observed->requests.size(), 1u);
    const auto& request = observed->requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/export/3");
    // The query is split from the path and comes without its question mark.
    EXPECT_EQ(request.query, "x=1");
    EXPECT_EQ(request.window, "main");
    EXPECT_EQ(request.origin, "pimo-test://localhost");
    ASSERT_EQ(request.body.size(), 70000u);
    for (std::size_t i = 0; i < request.body.size(); ++i)
        ASSERT_EQ(request.body[i], (i * 7) % 256) << i;
}

TEST_F(WebviewTest, AForeignOriginIsRefusedAndARequestWithoutOriginServed) {
    auto& main = open("main");
    // decode() settles once the picture is loaded and readable, so the width of 2 shows that the
    // SVG from the handler really arrived. An image element sends no Origin header, which is the
    // case of a request without origin.
    EXPECT_EQ(
        run_script(main,
                   "const image = new Image(); image.src = 'test-data://localhost/picture.svg';"
                   "await image.decode(); return image.naturalWidth;"),
        (json{{"ok", 2}}));

    log::Capture lines;
    // The view shares main's web context, where the scheme is registered; a view in another
    // context would not know "test-data" at all, and the refusal could not be tested.
    WebKitWebView* foreign =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                     webkit_web_view_get_context(main.web_view()), nullptr));
    // A new widget has a floating reference that a container would normally take. This view is
    // never put into one, so the test takes the reference itself and drops it below.
    g_object_ref_sink(foreign);
    // The last argument only sets the base address, and with it the page's origin. The HTML comes
    // from the string and nothing is fetched from that host.
    webkit_web_view_load_html(
        foreign, "<script>fetch('test-data://localhost/secret').catch(() => {});</script>",
        "https://foreign.test/");
    EXPECT_TRUE(pump_until([&] {
        return lines.contains(
            log::Level::Warn, "pimo_framework::scheme",
            R"(test-data: refused to share a response with "https://foreign.test")");
    }));
    g_object_unref(foreign);

    std::lock_guard lock(observed->mutex);
    ASSERT_EQ(observed->requests.size(), 1u);  // the picture; the foreign request never came
    EXPECT_EQ(observed->requests[0].path, "/picture.svg");
    EXPECT_EQ(observed->requests[0].origin, std::nullopt);
}

TEST_F(WebviewTest, NavigationAndRemoteContentStayOnTheApplicationsOrigin) {
    // A local server that counts every connection made to it.
    std::atomic<int> connections = 0;
    GSocketService* server = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free one, so runs cannot collide; the address written to
    // `bound` holds the port chosen.
    GSocketAddress* any_port = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    ASSERT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(server), any_port,
                                              G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                              &bound, nullptr));
    auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    // The unary plus turns the lambda into a plain function pointer, as a C callback needs, so the
    // counter travels as user data. The service accepts connections from the main loop, so they
    // are counted only while the loop is pumped.
    g_signal_connect(server, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer count) {
                         ++*static_cast<std::atomic<int>*>(count);
                         return FALSE;
                     }),
                     &connections);
    g_socket_service_start(server);

    auto& main = open("main");
    log::Capture lines;
    auto remote = fmt::format("http://127.0.0.1:{}/", port);
    // Tries four ways out: an image, a fetch, a popup and a navigation. The navigation is put off
    // with setTimeout so that the script can finish and report back before the page would be
    // replaced.
    run_script(main,
               fmt::format("const image = document.createElement('img'); image.src = '{0}x.png';"
                           "document.body.append(image);"
                           "fetch('{0}data').catch(() => {{}});"
                           "window.open('{0}popup');"
                           "setTimeout(() => {{ location.href = '{0}away'; }});",
                           remote));
    // The navigation comes last, so its log line shows that the other attempts have been made too.
    EXPECT_TRUE(pump_until([&] {
        return lines.contains(log::Level::Warn, "pimo_framework::window",
                              fmt::format("main: blocked navigation to \"{}away\"", remote));
    }));
    // Connections are counted from the main loop, so one already on its way gets time to arrive
    // before the count is read.
    testing::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(connections.load(), 0);
    EXPECT_EQ(main.url(), "pimo-test://localhost/page.html");
    EXPECT_EQ(app->windows().size(), 1u);

    // Stopped before the function returns, because the callback holds a pointer to the local
    // counter.
    g_socket_service_stop(server);
    g_object_unref(bound);
    g_object_unref(any_port);
    g_object_unref(loopback);
    g_object_unref(server);
}

TEST_F(WebviewTest, PageLogLinesGoToTheApplicationLog) {
    auto& main = open("main");
    log::Capture lines;
    EXPECT_EQ(invoke(main, "plugin:log|log",
                     "{level: 4, message: 'slow frame', location: 'draw@x.js:1:2'}"),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(invoke(main, "plugin:log|log", "{level: 5, message: 'boom'}"),
              (json{{"ok", nullptr}}));
    // Level 4 becomes a warning and level 5 an error, the target names the window, and a location
    // is put before the message. The list is compared whole, so a stray line logged meanwhile
    // fails the test.
    EXPECT_EQ(lines.records(), (std::vector<log::Record>{
                                   {log::Level::Warn, "webview:main", "draw@x.js:1:2: slow frame"},
                                   {log::Level::Error, "webview:main", "boom"},
                               }));
    // These arguments are 25 bytes, so the error quotes them in full, without the ellipsis of a
    // longer text.
    EXPECT_EQ(invoke(main, "plugin:log|log", "{level: 9, message: 'x'}")["error"],
              "invalid args `{\"level\":9,\"message\":\"x\"}` for command `plugin:log|log`: "
              "expected a `level` from 1 to 5 and a `message`");
}

TEST_F(WebviewTest, PageLoadFinishedFollowsTheLoad) {
    std::vector<std::string> seen;
    window::Options options;
    options.label = "main";
    options.url = "page.html?section=general";
    // Not through open(), which returns only once the page has loaded: the handler has to be in
    // place before the main loop runs and the load begins.
    auto made = app->create_window(options);
    ASSERT_TRUE(made);
    (*made)->on_event([&](window::Window& window, const window::Event& event) {
        if (auto* load = std::get_if<window::event::PageLoad>(&event)) {
            if (load->phase == window::LoadPhase::Started) {
                seen.push_back("started " + load->url);
            } else {
                seen.push_back("finished " + load->url);
                // Runs a script from inside the event handler. Its answer shows that at this
                // moment the document has its title and the runtime is present, so the application
                // may talk to the page as soon as the load is reported finished.
                seen.push_back(
                    run_script(window, "return document.title + ' ' + typeof pimoFramework;")
                        .dump());
            }
        }
    });
    ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "started pimo-test://localhost/page.html?section=general",
                        "finished pimo-test://localhost/page.html?section=general",
                        R"({"ok":"test page object"})",
                    }));
}

// The colour the X server shows at the middle of the window, as 0xRRGGBB.
std::uint32_t colour_shown(window::Window& window) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window.native_handle()));
    // The result for a window that cannot be read has its top byte set. Real colours use only the
    // lower 24 bits, so it matches none of them and polling simply goes on.
    if (!shown || !gtk_widget_get_mapped(GTK_WIDGET(window.native_handle())))
        return 0xff000000;
    // Reads a single pixel back from the GDK window, so the test sees what is displayed and not
    // what the page believes it has drawn.
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(shown, gdk_window_get_width(shown) / 2,
                                                  gdk_window_get_height(shown) / 2, 1, 1);
    if (!pixel)
        return 0xff000000;
    const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
    // Red, green and blue go from high to low: the bytes 0, 255, 0 give 0x00ff00.
    std::uint32_t colour = std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
    g_object_unref(pixel);
    return colour;
}

TEST_F(WebviewTest, WindowsAreMadeWithTheirOptionsAndKnownByLabel) {
    window::Options hidden;
    hidden.title = "Pimo Capture";
    hidden.size = {420, 440};
    hidden.resizable = false;
    hidden.visible = false;
    hidden.focused = false;
    hidden.web_view_focused = false;
    // The page loads although the window is hidden; open() would otherwise wait in vain.
    auto& main = open("main", hidden);
    EXPECT_FALSE(main.is_visible());
    // The page floats over an empty layer where native views go under it.
    GtkWidget* layers = gtk_bin_get_child(GTK_BIN(main.native_handle()));
    ASSERT_TRUE(GTK_IS_OVERLAY(layers));
    EXPECT_TRUE(GTK_IS_FIXED(gtk_bin_get_child(GTK_BIN(layers))));
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(layers));
    ASSERT_EQ(g_list_length(children), 2U);
    EXPECT_TRUE(WEBKIT_IS_WEB_VIEW(g_list_nth_data(children, 1)));
    g_list_free(children);

    std::vector<std::string> labels;
    // join() blocks the main thread, so the call has to finish without the main loop's help; if it
    // waited for the loop, the test would hang here. It also makes reading `labels` afterwards
    // free of a race.
    std::thread([&] { labels = app->window_labels(); }).join();
    EXPECT_EQ(labels, std::vector<std::string>{"main"});
    // Refused windows are reported through the result: a label in use, an address outside the
    // application and a label with a space each give an error and no window.
    EXPECT_EQ(app->create_window({.label = "main", .url = "page.html"}).error().message,
              "a window labelled main already exists");
    EXPECT_EQ(app->create_window({.label = "x", .url = "https://example.com/"}).error().message,
              "https://example.com/ is not a page of the application");
    EXPECT_FALSE(app->create_window({.label = "bad label", .url = "page.html"}));

    main.show();
    main.set_title("Renamed");
    EXPECT_TRUE(main.is_visible());
    EXPECT_STREQ(gtk_window_get_title(main.native_handle()), "Renamed");
    // The size is settled with the X server after the window is shown, so it is polled and not
    // read once.
    EXPECT_TRUE(pump_until([&] {
        int width = 0, height = 0;
        gtk_window_get_size(main.native_handle(), &width, &height);
        return width == 420 && height == 440;
    }));
    main.hide();
    EXPECT_FALSE(main.is_visible());

    std::vector<std::string> events;
    auto& other = open("other", {.position = window::Position{10, 20}, .size = {300, 200}});
    other.on_event([&](window::Window&, const window::Event& event) {
        if (auto* focus = std::get_if<window::event::Focused>(&event))
            events.push_back(focus->focused ? "focused" : "blurred");
        if (auto* moved = std::get_if<window::event::Moved>(&event))
            events.push_back(fmt::format("moved {} {}", moved->position.x, moved->position.y));
        if (auto* theme = std::get_if<window::event::ThemeChanged>(&event))
            events.push_back(theme->appearance == window::Appearance::Dark ? "dark" : "light");
    });
    other.focus();
    // Looks at the last event only, because showing and focusing may bring moves or focus changes
    // of their own first.
    EXPECT_TRUE(pump_until([&] { return !events.empty() && events.back() == "focused"; }));
    gtk_window_move(other.native_handle(), 50, 60);
    EXPECT_TRUE(pump_until([&] { return !events.empty() && events.back() == "moved 50 60"; }));

    EXPECT_EQ(other.appearance(), window::Appearance::Light);
    // GObject reports the changed property during the call, so the event is there without pumping.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(events.back(), "dark");
    EXPECT_EQ(app->appearance(), window::Appearance::Dark);
    // The setting holds for the whole process; left on, it would darken the cases that follow and
    // spoil their check for the light appearance.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(events.back(), "light");
}

TEST_F(WebviewTest, ADoubleClickOnADragRegionTogglesMaximisingWhereTheWindowMay) {
    // Maximising is a request to the window manager on the root window; a client of the test's
    // own sees it there.
    ::Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // Requests to the window manager are client messages sent to the root window with the
    // substructure masks. Selecting this mask there lets the test's client receive them too.
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    auto& editor = open("editor-1");
    auto& main = open("main");
    // Whatever GTK has sent so far has reached the test's client once both round trips are done.
    auto requests = [&](window::Window& window) {
        // The first round trip makes the server handle all GTK has sent, the second brings the
        // resulting events into this client's queue. XSync is given False so that it does not
        // discard them.
        gdk_display_sync(gdk_display_get_default());
        XSync(x, False);
        auto id = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window.native_handle())));
        int count = 0;
        // Empties the whole queue, so each call counts only what came since the last one. Messages
        // for other windows are thrown away on the way, which is why each count follows directly
        // after its own double click.
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            count += event.type == ClientMessage && event.xclient.message_type == state &&
                     event.xclient.window == id;
        }
        return count;
    };
    (void)requests(editor);  // showing a window may ask for states of its own
    // The command the gesture sends is handled before the answer to the one sent after it.
    auto double_click = [](window::Window& window, std::string_view selector) {
        // `detail` is the browser's click count, so the presses with 1 and 2 together make up a
        // double click. The events bubble, because the region has to notice a press on an element
        // inside it.
        run_script(window, fmt::format("const target = document.querySelector('{}');"
                                       "for (const detail of [1, 2]) {{"
                                       "  target.dispatchEvent(new MouseEvent('mousedown',"
                                       "    {{bubbles: true, button: 0, buttons: 1, detail}}));"
                                       "  target.dispatchEvent(new MouseEvent('mouseup',"
                                       "    {{bubbles: true, button: 0, detail}}));"
                                       "}}"
                                       "await pimoFramework.invoke('whoami');",
                                       selector));
    };
    double_click(editor, "#bar button");
    EXPECT_EQ(requests(editor), 0);  // a control inside the region keeps its click
    double_click(editor, "#bar");
    // One request, not two: only the second press toggles.
    EXPECT_EQ(requests(editor), 1);
    double_click(main, "#bar");  // the toggle is not granted to main
    EXPECT_EQ(requests(main), 0);
    XCloseDisplay(x);
}

// A touchpad pinch as the X server delivers it to the view's own window.
void pinch(window::Window& window, GdkTouchpadGesturePhase phase, double scale, double x,
           double y) {
    GtkWidget* view = GTK_WIDGET(window.web_view());
    // The web view has a GDK window of its own, and the positions passed in are relative to it,
    // not to the top-level window.
    GdkWindow* target = gtk_widget_get_window(view);
    int origin_x = 0, origin_y = 0;
    // Gives the view's place on the screen, from which the root coordinates below are worked out
    // so that both pairs name the same point.
    gdk_window_get_origin(target, &origin_x, &origin_y);
    GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    // As with a key press, freeing the event drops this reference.
    event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(target));
    event->touchpad_pinch.send_event = TRUE;
    event->touchpad_pinch.time = GDK_CURRENT_TIME;
    event->touchpad_pinch.phase = gint8(phase);
    event->touchpad_pinch.n_fingers = 2;
    // GDK's scale is relative to the start of the gesture, not to the previous event: 1.25
    // followed by 1.6 means a step of 1.28.
    event->touchpad_pinch.scale = scale;
    event->touchpad_pinch.x = x;
    event->touchpad_pinch.y = y;
    event->touchpad_pinch.x_root = origin_x + x;
    event->touchpad_pinch.y_root = origin_y + y;
    GdkDisplay* display = gdk_window_get_display(target);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
}

TEST_F(WebviewTest, ATouchpadPinchZoomsWhatThePageShowsAndNeverThePage) {
    auto& window = open("editor-1", {.size = {400, 300}});
    // Records what a page that zooms on Ctrl and the wheel would act on: the modifier, the
    // distance and the point under the pointer.
    run_script(window,
               "window.wheels = [];"
               "addEventListener('wheel', (event) => window.wheels.push({ctrl: event.ctrlKey,"
               " delta: event.deltaY, x: event.clientX, y: event.clientY}));");
    int seen_by_view = 0;
    auto count = +[](GtkWidget*, GdkEvent* event, gpointer seen) {
        *static_cast<int*>(seen) += event->type == GDK_TOUCHPAD_PINCH;
        return FALSE;
    };
    // Connected after the view's own handling, so it counts a pinch only if nothing earlier
    // stopped the event.
    g_signal_connect_after(window.web_view(), "event", G_CALLBACK(count), &seen_by_view);
    pinch(window, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0, 120, 80);
    // Three updates must give three wheel events; the begin and the end give none.
    for (double scale : {1.25, 1.6, 2.0})
        pinch(window, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale, 120, 80);
    pinch(window, GDK_TOUCHPAD_GESTURE_PHASE_END, 2.0, 120, 80);
    ASSERT_TRUE(pump_until([&] { return run_script(window, "return wheels.length;")["ok"] == 3; }));
    auto wheels = run_script(window, "return wheels;")["ok"];
    double zoom = 1.0;  // the pages' Ctrl + wheel zoom: e^(−0.01 × delta) per event
    for (const auto& wheel : wheels) {
        EXPECT_TRUE(wheel["ctrl"].get<bool>());
        EXPECT_EQ(wheel["x"], 120);
        EXPECT_EQ(wheel["y"], 80);
        // The scales 1.25, 1.6 and 2.0 are steps of 1.25, 1.28 and 1.25. A step s matches a delta
        // of −100 × ln s, about −22.3, −24.7 and −22.3. The factors multiply back to 2.0, the
        // scale at the gesture's end.
        zoom *= std::exp(-0.01 * wheel["delta"].get<double>());
    }
    EXPECT_NEAR(zoom, 2.0, 1e-9);
    // The view's own handler, and any after it, never saw the gesture.
    EXPECT_EQ(seen_by_view, 0);
}

TEST_F(WebviewTest, MenuAcceleratorsWorkInEveryWindowAndEveryHandlerHearsEveryEvent) {
    using namespace menu_model;
    // Starts from the framework's default menu and adds to its first two submenus. std::get throws
    // if either entry is not a submenu, so a change in the default's order shows up at once.
    auto menu = app_menu::default_menu("Framework Test");
    auto& own = std::get<Submenu>(menu[0].value).children;
    own.insert(own.begin() + 1,
               {Item{Entry{"app-settings", "Settings…", "CmdOrCtrl+,"}}, Item{Separator{}}});
    auto& file = std::get<Submenu>(menu[1].value).children;
    file.insert(
        file.begin(),
        {Item{Entry{"open-recording-project", "Open Project…", "CmdOrCtrl+O"}}, Item{Separator{}}});
    ASSERT_TRUE(app->set_menu(menu));
    // Handlers add up and do not replace each other; the two names make it visible that both hear
    // each event, in the order they were registered.
    for (auto name : {"first", "second"}) {
        app->on_menu_event([name](Application&, const std::string& id) {
            std::lock_guard lock(observed->mutex);
            observed->menu_events.push_back(std::string(name) + " " + id);
        });
    }
    auto& main = open("main");
    // The web view of this window does not take the focus, so accelerators are tried both with and
    // without a page in front of the keyboard.
    auto& other = open("other", {.web_view_focused = false});
    press(main, GDK_KEY_o, GDK_CONTROL_MASK);
    press(other, GDK_KEY_comma, GDK_CONTROL_MASK);
    // Raises an id that no menu entry here carries, so events need not come from the menu itself.
    app->raise_menu_event("recording");
    {
        std::lock_guard lock(observed->mutex);
        EXPECT_EQ(observed->menu_events,
                  (std::vector<std::string>{"first open-recording-project",
                                            "second open-recording-project", "first app-settings",
                                            "second app-settings", "first recording",
                                            "second recording"}));
    }
    // The framework answers its own entries: Close Window closes the active window.
    other.focus();
    // Close Window acts on the active window and focus arrives asynchronously. Pressed too early,
    // the key could close main instead.
    ASSERT_TRUE(pump_until([&] {
        return gtk_application_get_active_window(app->native_handle()) == other.native_handle();
    }));
    press(other, GDK_KEY_w, GDK_CONTROL_MASK);
    EXPECT_TRUE(pump_until([] { return app->window("other") == nullptr; }));

    GMenuModel* bar = gtk_application_get_menubar(app->native_handle());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(g_menu_model_get_n_items(bar), 2);

    // An accelerator with an unknown key name makes the whole menu fail.
    EXPECT_FALSE(app->set_menu({Item{Entry{"x", "X", "CmdOrCtrl+Nope"}}}));
}

TEST_F(WebviewTest, ExitRequestsCarryTheirCodeAndMayBePrevented) {
    open("main");
    // `prevent_exit` is still true here, so this request is recorded and refused.
    app->exit(3);
    // The last window's end asks for an exit by itself, without a code, which gives the second
    // entry.
    app->window("main")->destroy();
    pump_until([] { return app->windows().empty(); });
    {
        std::lock_guard lock(observed->mutex);
        EXPECT_EQ(observed->run_events, (std::vector<std::string>{"exit 3", "exit"}));
    }
    // A prevented exit leaves no code behind, not even the 3 that was asked for.
    EXPECT_EQ(app->exit_code(), std::nullopt);
    // Lifted for this one call only; the request is decided within exit(), so the flag can be set
    // back right after it.
    prevent_exit = false;
    app->exit(4);
    prevent_exit = true;
    EXPECT_EQ(app->exit_code(), 4);
}

}  // namespace
}  // namespace pimo_framework

namespace pimo_framework {
namespace {

TEST_F(WebviewTest, APageShowsOverItsWindowsBackgroundOnlyOnceItHasPainted) {
    constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00;
    // A deadline no loaded machine reaches: the page must show by painting, not by the deadline.
    auto made = app->create_window({.label = "held",
                                    .url = "held.html",
                                    .size = {200, 150},
                                    .background = window::Color::rgb(255, 0, 0),
                                    .paint_deadline_ms = 600000});
    ASSERT_TRUE(made);
    auto& held = **made;
    // The request for the picture shows that the page has been parsed as far as its image.
    ASSERT_TRUE(picture_asked());
    // The page is parsed and on screen behind the veil, its load still waiting.
    EXPECT_TRUE(pump_until([&] { return colour_shown(held) == kRed; }));
    // Keeps looking for a while after the first red pixel, as a page shown too early might turn
    // green only a moment later.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(colour_shown(held), kRed);
    EXPECT_FALSE(held.is_page_shown());

    give_picture();
    // The window reports the page as shown before the new pixels need have reached the screen, so
    // the colour is polled separately.
    EXPECT_TRUE(pump_until([&] { return held.is_page_shown(); }));
    EXPECT_TRUE(pump_until([&] { return colour_shown(held) == kGreen; }));
}

TEST_F(WebviewTest, APageThatNeverPaintsShowsAtItsDeadlineAndTheDelayIsLogged) {
    log::Capture lines;
    auto made = app->create_window({.label = "held",
                                    .url = "held.html",
                                    .size = {200, 150},
                                    .visible = false,
                                    .paint_deadline_ms = 300});
    ASSERT_TRUE(made);
    auto& held = **made;
    ASSERT_TRUE(picture_asked());
    // The deadline counts from the window's showing, not its making.
    pump_for(std::chrono::milliseconds(600));
    // 600 ms is twice the deadline, so a count that began at creation would have run out by now.
    EXPECT_FALSE(held.is_page_shown());
    held.show();
    EXPECT_TRUE(pump_until([&] { return held.is_page_shown(); }));
    // The whole log is compared: one warning, and nothing from the time the window was hidden.
    EXPECT_EQ(lines.records(),
              (std::vector<log::Record>{
                  {log::Level::Warn, "pimo_framework::window",
                   "held: the page has not painted 300 ms after the window showed; shown as it is"},
              }));
    // Green although the picture is still missing: the deadline uncovers whatever the page has
    // drawn so far.
    EXPECT_TRUE(pump_until([&] { return colour_shown(held) == 0x00ff00; }));
    // Answers the waiting request, so that the load is not left hanging when the window is torn
    // down.
    give_picture();
}

}  // namespace
}  // namespace pimo_framework
