// The dispatcher over a fake responder: arguments read in signature order with the exact
// refusal texts, injected parameters, answers, and asynchronous bodies with their blocking steps.
#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/src/commands/capture.hpp"
#include "app/src/commands/permissions.hpp"
#include "app/src/commands/recent.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/commands/settings.hpp"
#include "app/src/commands/video_editor.hpp"
#include "app/src/commands/work_windows.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/tests/support/fake_responder.hpp"

namespace pimo_capture_lib::ipc {
namespace {

namespace core = pimo_capture_core;
namespace cmd = pimo_capture_lib::commands;
using testing::Answer;
using testing::FakeResponder;
using testing::rejected;
using testing::resolved;

// The JSON string a call that never reached the command is refused with.
Answer refused(std::string_view text) {
    // The text is itself written as JSON, so quotes inside it come out escaped and the result
    // compares equal to the raw JSON a rejection carries.
    return rejected(*core::json::write(std::string(text)));
}

// One log shared by the recording bodies of the fixture. The order of its entries is the order in
// which the bodies ran, so a test can tell a call that was refused early from one that ran and
// then failed.
struct Seen {
    std::mutex mutex;  // guards everything below; async bodies write from worker threads
    std::vector<std::string> calls;
};

// Each test gets a new fixture, and with it a new catalogue, log and task runtime. The constructor
// declares whole groups of commands but serves a body for only some of them, which the set-up test
// relies on.
class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest() {
        // Taking this address is fine here because the constructor body runs after all the members
        // are built, tasks_ included, though it is declared last.
        injection_.tasks = &tasks_;
        // No AppState is built: the pointer is the address of an int. Bodies may compare this
        // address but must not read through it, as there is no such object behind it.
        injection_.state = reinterpret_cast<shell::AppState*>(&state_marker_);
        // The lambda holds only the fixture's address and is copied into each body that records,
        // so the fixture has to outlive every running body.
        auto record = [this](std::string what) {
            std::lock_guard lock(seen_.mutex);
            seen_.calls.push_back(std::move(what));
        };
        // Declarations come before the bodies, since serving a command that is not yet declared
        // leaves a fault in the catalogue.
        cmd::capture::declare(catalogue_);
        cmd::settings::declare(catalogue_);
        cmd::work_windows::declare(catalogue_);
        cmd::recent::declare(catalogue_);
        cmd::recording::declare(catalogue_);
        cmd::permissions::declare(catalogue_);
        cmd::video_editor::declare(catalogue_);

        // Session 9 is the one that fails. It is recorded before the error is returned, so the log
        // shows the body ran even though the caller gets a rejection.
        catalogue_.serve(
            cmd::capture::cancel_capture,
            [record](core::capture::SessionId session) -> std::expected<void, IpcError> {
                record(fmt::format("cancel {}", session.value));
                if (session.value == 9)
                    return std::unexpected(IpcError::session_ended());
                return {};
            });
        catalogue_.serve(cmd::settings::custom_colors, [] {
            return std::vector<std::string>{"#FF0000", "#00FF00"};
        });
        // Only the presence of the hotkey is recorded. A missing key and an explicit null both
        // arrive as an empty optional and are logged as "clear".
        catalogue_.serve(
            cmd::settings::set_shortcut,
            [record](core::shortcuts::ShortcutAction,
                     std::optional<core::hotkey::Hotkey> hotkey) -> std::expected<void, IpcError> {
                record(hotkey ? "set" : "clear");
                return {};
            });
        // Neither parameter comes from the arguments: both are injected. The body logs the
        // window's label and whether the state sits at the marker's address, giving for example
        // "present main true".
        catalogue_.serve(
            cmd::work_windows::present_editor,
            [record, marker = static_cast<void*>(&state_marker_)](
                pimo_capture_lib::shell::AppState& state, const CallingWindow& window) {
                record(fmt::format("present {} {}", window.label,
                                   static_cast<void*>(&state) == marker));
            });
        // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
        // closure behind this body must stay alive until the coroutine has ended.
        catalogue_.serve(
            cmd::recent::recent_action,
            [record](std::uint32_t id,
                     core::recent::RecentAction) -> asio::awaitable<std::expected<void, IpcError>> {
                record(fmt::format("recent {}", id));
                co_return std::expected<void, IpcError>{};
            });
        // The optional is tested before it is read, so an absent or null camera is logged as "no
        // camera" and "usb" as "camera usb".
        catalogue_.serve(cmd::recording::recording_camera_preview,
                         [record](std::optional<std::string> camera)
                             -> asio::awaitable<std::expected<void, IpcError>> {
                             record(camera ? "camera " + *camera : "no camera");
                             co_return std::expected<void, IpcError>{};
                         });
        // The runtime is injected, so the command takes no arguments from the caller. The step's
        // result is checked before use, because a step that throws or is cancelled comes back as
        // an error, not as an exception here.
        catalogue_.serve(
            cmd::permissions::login_item_status,
            [](shell::tasks::TaskRuntime& tasks)
                -> asio::awaitable<std::expected<core::ports::LoginItemStatus, IpcError>> {
                auto status = co_await tasks.blocking(
                    "login item status", [] { return core::ports::LoginItemStatus::Enabled; });
                if (!status)
                    co_return std::unexpected(IpcError::from(status.error()));
                co_return *status;
            });
        // The session number picks the outcome: 1 throws inside the blocking step, 2 throws in the
        // coroutine after that step has succeeded, and other numbers succeed. The two throws are
        // reported under different task names, "reveal export" and "reveal_video_export".
        catalogue_.serve(
            cmd::video_editor::reveal_video_export,
            [](shell::tasks::TaskRuntime& tasks, core::video_edit::EditorSessionId session)
                -> asio::awaitable<std::expected<void, IpcError>> {
                auto revealed = co_await tasks.blocking("reveal export", [session] {
                    if (session.value == 1)
                        throw std::runtime_error("no file manager");
                });
                if (!revealed)
                    co_return std::unexpected(IpcError::from(revealed.error()));
                if (session.value == 2)
                    throw std::logic_error("body broke");
                co_return std::expected<void, IpcError>{};
            });
    }

    // Runs one command from lookup to answer. It waits for the answer before returning, so
    // asynchronous commands behave like synchronous ones for the tests and successive calls cannot
    // overlap.
    Answer call(std::string_view command, std::string_view args, std::string window = "main") {
        FakeResponder fake;
        auto handler = catalogue_.handler(command, injection_);
        EXPECT_TRUE(handler) << command;
        (*handler)({std::string(command), std::move(window), std::string(args)},
                   fake.responder(std::string(command)));
        auto answer = fake.wait();
        EXPECT_TRUE(answer) << command << " gave no answer";
        // With no answer, a default one is returned, so the test goes on to its own comparison
        // after the failure has been noted above.
        return answer.value_or(Answer{});
    }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> calls() {
        std::lock_guard lock(seen_.mutex);
        return seen_.calls;
    }

    // Only its address matters; the value is not read.
    int state_marker_ = 0;
    // Holds plain pointers to tasks_ and state_marker_ and owns neither.
    Injection injection_;
    Catalogue catalogue_;
    Seen seen_;
    // Last: gone first, after every task it runs has ended.
    shell::tasks::TaskRuntime tasks_{{.workers = 2, .blocking = 2}};
};

// Each row is one call, and the bodies that ran are checked together at the end. A refusal names
// the argument and the command, and its text has to match to the letter.
TEST_F(DispatcherTest, ReadsArgumentsOrRefusesWithTheTextOfTheFirstBadOne) {
    struct Case {
        std::string_view command;
        std::string_view args;
        Answer answer;
    };
    // The rows cover each way a u32 can fail: absent, null, a string, too large, negative and
    // fractional. 4294967296 is 2^32, one above the largest u32. An array and a key in the wrong
    // case both count as a missing key, while an optional argument may be left out. In the broken
    // text, {"session":7 is 12 characters long, hence column 12. Even a command without arguments
    // needs valid JSON.
    const Case cases[] = {
        {"cancel_capture", R"({"session":7})", resolved("null")},
        {"cancel_capture", R"({"session":9})", rejected(R"({"kind":"sessionEnded"})")},
        {"cancel_capture", "{}",
         refused("invalid args `session` for command `cancel_capture`: command cancel_capture "
                 "missing required key session")},
        {"cancel_capture", "[7]",
         refused("invalid args `session` for command `cancel_capture`: command cancel_capture "
                 "missing required key session")},
        {"cancel_capture", R"({"Session":7})",
         refused("invalid args `session` for command `cancel_capture`: command cancel_capture "
                 "missing required key session")},
        {"cancel_capture", R"({"session":null})",
         refused("invalid args `session` for command `cancel_capture`: invalid type: null, "
                 "expected u32")},
        {"cancel_capture", R"({"session":"7"})",
         refused("invalid args `session` for command `cancel_capture`: invalid type: string "
                 "\"7\", expected u32")},
        {"cancel_capture", R"({"session":4294967296})",
         refused("invalid args `session` for command `cancel_capture`: invalid value: integer "
                 "`4294967296`, expected u32")},
        {"cancel_capture", R"({"session":-1})",
         refused("invalid args `session` for command `cancel_capture`: invalid value: integer "
                 "`-1`, expected u32")},
        {"cancel_capture", R"({"session":1.5})",
         refused("invalid args `session` for command `cancel_capture`: invalid type: floating "
                 "point `1.5`, expected u32")},
        {"set_shortcut", R"({"action":"toggleCamera"})", resolved("null")},
        {"set_shortcut", R"({"action":"toggleCamera","hotkey":null})", resolved("null")},
        {"set_shortcut", R"({"action":"ToggleCamera","hotkey":null})",
         refused("invalid args `action` for command `set_shortcut`: unknown variant "
                 "`ToggleCamera`, expected one of `captureRegion`, `captureActiveWindow`, "
                 "`captureFullScreen`, `openMainWindow`, `toggleRecording`, `toggleCamera`")},
        {"custom_colors", "{}", resolved(R"(["#FF0000","#00FF00"])")},
        {"present_editor", "{}", resolved("null")},
        // Text that is not JSON is said to be so, rather than read as no arguments at all.
        {"cancel_capture", R"({"session":7)",
         refused("invalid args for command `cancel_capture`: the arguments are not valid JSON "
                 "(EOF while parsing an object at line 1 column 12)")},
        {"custom_colors", "",
         refused("invalid args for command `custom_colors`: the arguments are not valid JSON "
                 "(EOF while parsing a value at line 1 column 0)")},
    };
    // Rows run in table order and each waits for its answer, which fixes the order of the log
    // checked below.
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
        // The catalogue's record reads them as the dispatcher does, without running the body.
        const auto refusal = catalogue_.find(c.command)->read_arguments(c.args);
        // A refusal found here must carry exactly the text the row expects. Session 9 yields no
        // refusal, since its arguments read well and the rejection comes from the body.
        EXPECT_EQ(refusal.has_value(), c.answer == refused(refusal.value_or(""))) << c.args;
    }
    // Only the calls whose arguments read ran.
    EXPECT_EQ(calls(), (std::vector<std::string>{"cancel 7", "cancel 9", "clear", "clear",
                                                 "present main true"}));
}

// The label comes from the window that made the call, not from the arguments: the same empty
// object gives "main" by default and "video-editor" here.
TEST_F(DispatcherTest, InjectsTheCallingWindowAndTheState) {
    EXPECT_EQ(call("present_editor", "{}", "video-editor"), resolved("null"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"present video-editor true"}));
}

// Refused arguments are answered with a plain string, as for synchronous commands, while a failure
// in the body or a blocking step is answered with an object of kind "internal".
TEST_F(DispatcherTest, AsynchronousCommandsReadTheirArgumentsInTheirTask) {
    struct Case {
        std::string_view command;
        std::string_view args;
        Answer answer;
    };
    // In the second row both the id and the action are bad, and only the id is named, because
    // reading follows the signature and stops at the first failure.
    const Case cases[] = {
        {"recent_action", R"({"id":3,"action":"copy"})", resolved("null")},
        {"recent_action", R"({"id":"3","action":"nothing"})",
         refused("invalid args `id` for command `recent_action`: invalid type: string \"3\", "
                 "expected u32")},
        {"recording_camera_preview", "{}", resolved("null")},
        {"recording_camera_preview", R"({"camera":null})", resolved("null")},
        {"recording_camera_preview", R"({"camera":"usb"})", resolved("null")},
        {"login_item_status", "{}", resolved(R"("enabled")")},
        {"reveal_video_export", R"({"session":4294967296})",
         refused("invalid args `session` for command `reveal_video_export`: invalid value: "
                 "integer `4294967296`, expected u32")},
        {"reveal_video_export", R"({"session":5})", resolved("null")},
        {"reveal_video_export", R"({"session":1})",
         rejected(
             R"({"kind":"internal","message":"task reveal export panicked with message \"no file manager\""})")},
        {"reveal_video_export", R"({"session":2})",
         rejected(
             R"({"kind":"internal","message":"task reveal_video_export panicked with message \"body broke\""})")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
    // The refused recent_action call left no entry, and the login and reveal bodies do not record.
    // The first two camera calls, with no key and with null, look the same to the body.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"recent 3", "no camera", "no camera", "camera usb"}));
}

// The coroutine itself still runs after the cancel. Its blocking step comes back as an error,
// which the body turns into an answer, so the caller is not left waiting.
TEST_F(DispatcherTest, BlockingWorkDroppedByShutdownAnswersThatItWasCancelled) {
    // This must come before the call, as session 5 would otherwise succeed and answer null.
    tasks_.cancel_blocking();
    EXPECT_EQ(call("reveal_video_export", R"({"session":5})"),
              rejected(R"({"kind":"internal","message":"task reveal export was cancelled"})"));
}

// Mistakes in set-up are kept as a text that can be asked for afterwards; serving wrongly does not
// throw here.
TEST_F(DispatcherTest, UndeclaredOrTwiceDeclaredCommandsAreFaultsOfSetUp) {
    // Shows that the fixture's own set-up is sound, so the fault read further down can only come
    // from the second serve.
    EXPECT_FALSE(catalogue_.fault());
    EXPECT_FALSE(catalogue_.handler("focus_overlay", injection_)) << "declared, no body";
    catalogue_.serve(cmd::capture::cancel_capture,
                     [](core::capture::SessionId) -> std::expected<void, IpcError> { return {}; });
    EXPECT_EQ(catalogue_.fault(), "command cancel_capture is served twice");

    // A separate catalogue is needed, because the fixture's one has its declarations and by now a
    // fault as well.
    Catalogue other;
    other.serve(cmd::capture::cancel_capture,
                [](core::capture::SessionId) -> std::expected<void, IpcError> { return {}; });
    EXPECT_EQ(other.fault(), "command cancel_capture is served but not declared");
    cmd::capture::declare(other);
    cmd::capture::declare(other);
    EXPECT_TRUE(other.fault());
}

}  // namespace
}  // namespace pimo_capture_lib::ipc
