// The editors' leave handshake against a shell that records what it was asked to do.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/src/shell/editor_lifecycle.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::shell::editor_lifecycle {
namespace {

namespace json = pimo_capture_core::json;

// Stands in for the real shell: it logs each request as a line of text and lets a test set what
// the shell reports. The callbacks hold this object's address, so it must stay in place and
// outlive the lifecycle using it; the tests declare it first for that reason.
struct RecordingShell {
    // The transparent comparator lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> windows;
    std::vector<std::string> calls;
    // When false, sending a leave request fails as if the page were gone.
    bool emits = true;
    // The answer to accepts_work, asked through the callback each time, so a test may change it at
    // any point.
    bool accepting = true;

    // The designated initialisers must follow the order in which EditorShell declares its members.
    EditorShell shell() {
        auto note = [this](std::string text) { calls.push_back(std::move(text)); };
        return {
            .window_exists = [this](std::string_view label) { return windows.contains(label); },
            .present_existing =
                [note](std::string_view label) { note("present " + std::string(label)); },
            .close_others =
                [note](std::string_view label) { note("close others " + std::string(label)); },
            .emit_requested = [this, note](std::string_view label, const EditorLeaveRequested& r)
                -> std::expected<void, std::string> {
                // Returns before the note, so a failed request leaves no "requested" line in the
                // log.
                if (!emits)
                    return std::unexpected("the page is gone");
                // The request is logged as its JSON, so tests check the number and the reason
                // along with the label.
                note("requested " + std::string(label) + " " + *json::write(r));
                return {};
            },
            .emit_cancelled = [note] { note("cancelled"); },
            .destroy_window = [this,
                               note](std::string_view label) -> std::expected<void, std::string> {
                // The window is really removed from the set, so window_exists tells the truth
                // afterwards and a test can check which windows remain.
                windows.erase(std::string(label));
                note("destroy " + std::string(label));
                return {};
            },
            .accepts_work = [this] { return accepting; },
            .begin_quit = [note] { note("quit"); },
            .cancel_quit = [note] { note("gate reopened"); },
            .admit =
                [note](std::string_view label, const std::filesystem::path& path) {
                    note("admit " + std::string(label) + " " + path.string());
                },
        };
    }

    // Hands over the log and empties it, so each check sees only what happened since the last one.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

// The reason is written as a lower-case word. A cancellation has no content and becomes null, as
// does an empty optional request.
TEST(EditorLifecycle, RecordsSerialiseAsThePagesReadThem) {
    EXPECT_EQ(*json::write(EditorLeaveRequested{3, EditorLeaveReason::Quit}),
              R"({"request":3,"reason":"quit"})");
    EXPECT_EQ(*json::write(EditorLeaveCancelled{}), "null");
    EXPECT_EQ(*json::write(std::optional<EditorLeaveRequested>{}), "null");
}

// All editors are asked at once and numbered from one shared counter, here 1 and 2. Each approval
// either brings forward an editor that still owes an answer or, when none is left, lets the quit
// go on.
TEST(EditorLifecycle, QuitAsksEachOpenEditorInTurnAndTheLastApprovalQuits) {
    RecordingShell shell;
    shell.windows = {"image-editor", "video-editor"};
    EditorLifecycle lifecycle(shell.shell());
    lifecycle.quit_check();
    EXPECT_EQ(
        shell.take(),
        (Calls{"present image-editor", R"(requested image-editor {"request":1,"reason":"quit"})",
               "present video-editor", R"(requested video-editor {"request":2,"reason":"quit"})"}));
    // A pending request can also be looked up by label, and it is the same one that was sent.
    EXPECT_EQ(lifecycle.leave_request("video-editor"),
              (EditorLeaveRequested{2, EditorLeaveReason::Quit}));

    // Number 2 is pending, but for the video editor. An answer counts only when label and number
    // belong together.
    lifecycle.complete_leave("image-editor", 2, true);  // not its number
    EXPECT_EQ(shell.take(), Calls{});
    lifecycle.complete_leave("image-editor", 1, true);
    EXPECT_EQ(shell.take(), Calls{"present video-editor"});
    lifecycle.complete_leave("image-editor", 1, true);  // answered twice
    EXPECT_EQ(shell.take(), Calls{});
    lifecycle.complete_leave("video-editor", 2, true);
    EXPECT_EQ(shell.take(), Calls{"quit"});
    EXPECT_EQ(lifecycle.leave_request("video-editor"), std::nullopt);
}

// However a quit is called off, the gate is reopened and the cancellation is sent once, not once
// per editor, and no request stays pending.
TEST(EditorLifecycle, EndingAQuitOnceWithdrawsEveryRequest) {
    struct Case {
        const char* name;
        std::function<void(EditorLifecycle&)> end;
    };
    // The numbers follow from the quit check: image-editor holds request 1 and video-editor
    // request 2. In the last row the first approval is already given, and the later refusal still
    // undoes the whole quit.
    const Case cases[] = {
        {"a refusal", [](EditorLifecycle& l) { l.complete_leave("video-editor", 2, false); }},
        {"closing an editor that owes an answer",
         [](EditorLifecycle& l) { l.forget_window("image-editor"); }},
        {"refusing after the first approved",
         [](EditorLifecycle& l) {
             l.complete_leave("image-editor", 1, true);
             l.complete_leave("video-editor", 2, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShell shell;
        shell.windows = {"image-editor", "video-editor"};
        EditorLifecycle lifecycle(shell.shell());
        lifecycle.quit_check();
        // Drops the lines logged by the quit check itself.
        shell.take();
        c.end(lifecycle);
        auto calls = shell.take();
        // A fatal check, because the next line steps back two places from the end and needs at
        // least two entries.
        ASSERT_GE(calls.size(), 2u);
        // Only the last two entries are compared, since the third case first logs "present
        // video-editor" when image-editor approves.
        EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"gate reopened", "cancelled"}));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancelled"), 1);
        EXPECT_EQ(lifecycle.leave_request("image-editor"), std::nullopt);
        EXPECT_EQ(lifecycle.leave_request("video-editor"), std::nullopt);
        // A late answer to a withdrawn request does nothing.
        lifecycle.complete_leave("video-editor", 2, true);
        EXPECT_EQ(shell.take(), Calls{});
    }
}

// With nobody to ask, the quit goes on within the check itself. If the request cannot be sent, no
// answer could ever come, so the quit is called off at once.
TEST(EditorLifecycle, QuitWithoutEditorsGoesOnAndAFailedEmitCallsItOff) {
    RecordingShell none;
    EditorLifecycle quiet(none.shell());
    quiet.quit_check();
    EXPECT_EQ(none.take(), Calls{"quit"});

    RecordingShell failing;
    failing.windows = {"image-editor"};
    failing.emits = false;
    EditorLifecycle lifecycle(failing.shell());
    lifecycle.quit_check();
    // The window was brought forward before the send failed, so that line stays; there is no
    // "requested" line and no "quit".
    EXPECT_EQ(failing.take(), (Calls{"present image-editor", "gate reopened", "cancelled"}));
}

// A switch replaces the document in an open editor. The newest path waits for approval and is
// admitted only if the shell still accepts work at that moment.
TEST(EditorLifecycle, SwitchAdmitsOnlyWhatWasApprovedWhileWorkIsAccepted) {
    struct Case {
        const char* name;
        bool window_open;
        // Counts from 0 while request numbers start at 1, hence the + 1 where it is used. The rows
        // with -1 have no window and leave the loop before then.
        int answer;  // 0: the first request, 1: the second; -1: none
        bool approved;
        bool accepting;
        Calls after;
    };
    const Case cases[] = {
        {"no editor open: admitted at once", false, -1, true, true, {"admit image-editor a.movo"}},
        {"approved", true, 1, true, true, {"admit image-editor b.movo"}},
        {"refused", true, 1, false, true, {}},
        {"an answer to the replaced request", true, 0, true, true, {}},
        {"approved while quitting", true, 1, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShell shell;
        if (c.window_open)
            shell.windows = {"image-editor"};
        shell.accepting = c.accepting;
        EditorLifecycle lifecycle(shell.shell());
        lifecycle.ask_to_leave("image-editor", "a.movo");
        // Without a window there is no page to ask, so the path is admitted straight away with no
        // request.
        if (!c.window_open) {
            EXPECT_EQ(shell.take(), c.after);
            continue;
        }
        // The second path replaces the first and gets a new number, so request 1 is dead from here
        // on.
        lifecycle.ask_to_leave("image-editor", "b.movo");
        EXPECT_EQ(shell.take(),
                  (Calls{"present image-editor", "close others image-editor",
                         R"(requested image-editor {"request":1,"reason":"switch"})",
                         "present image-editor", "close others image-editor",
                         R"(requested image-editor {"request":2,"reason":"switch"})"}));
        // With answer 1 this completes request 2 and admits b.movo. With answer 0 it completes the
        // replaced request 1, and nothing is admitted although it was approved.
        lifecycle.complete_leave("image-editor", c.answer + 1, c.approved);
        EXPECT_EQ(shell.take(), c.after);
    }
}

// Closing requests are independent of each other: refusing one leaves the other pending. Unlike a
// refused quit, a refused close does not reopen the gate or send a cancellation.
TEST(EditorLifecycle, AnApprovedCloseDestroysOnlyThatEditor) {
    RecordingShell shell;
    shell.windows = {"image-editor", "video-editor"};
    EditorLifecycle lifecycle(shell.shell());
    lifecycle.request_leave("image-editor");
    lifecycle.request_leave("video-editor");
    shell.take();
    lifecycle.complete_leave("video-editor", 2, false);
    lifecycle.complete_leave("image-editor", 1, true);
    EXPECT_EQ(shell.take(), Calls{"destroy image-editor"});
    EXPECT_EQ(shell.windows, (std::set<std::string, std::less<>>{"video-editor"}));
}

// The switch holds request 1 and the quit check replaces it with request 2. Approving 1 afterwards
// admits nothing, and approving 2 quits without b.movo being opened.
TEST(EditorLifecycle, AQuitCheckDropsPendingSwitchesUntold) {
    RecordingShell shell;
    shell.windows = {"image-editor"};
    EditorLifecycle lifecycle(shell.shell());
    lifecycle.ask_to_leave("image-editor", "b.movo");
    lifecycle.quit_check();
    shell.take();
    lifecycle.complete_leave("image-editor", 1, true);
    EXPECT_EQ(shell.take(), Calls{});
    lifecycle.complete_leave("image-editor", 2, true);
    EXPECT_EQ(shell.take(), Calls{"quit"});
}

}  // namespace
}  // namespace pimo_capture_lib::shell::editor_lifecycle
