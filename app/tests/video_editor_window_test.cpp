// The video editor's window and sessions under Xvfb, in one application with the real editing
// service, the leave handshake and the pages' grants: a movie made by FFmpeg, handed over by a
// second launch, opens titled with its stem, the page follows loading then ready, the same path
// again changes nothing, an unreadable file fails, the commands keep to the open session, and
// moving the video to the Trash ends the window.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/src/image_editor/feature.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/video_editor/feature.hpp"
#include "framework/src/application.hpp"
#include "framework/src/window.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "platform-linux/src/video_preview.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib {
namespace {

using nlohmann::json;
using pimo_framework::application::Application;
using pimo_framework::testing::pump_until;
using pimo_framework::testing::run_script;
using pimo_framework::window::Window;
namespace edit = pimo_capture_core::video_edit;

constexpr std::string_view kPage = "<!doctype html><html><body>editor</body></html>";
// A limit for slow machines, not a delay: a wait ends once its condition holds.
constexpr auto kWait = std::chrono::seconds(90);

// Runs its tests in one application, built once for the suite and reached through the static
// pointers. Windows are destroyed after a test, but the application state and the session revision
// carry on, so a test reads the revision first and then checks how far it moved, with
// `settled_after` as the usual wait.
class VideoEditorWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new pimo_capture_project_storage::testing_support::TempDir();
        // Set before the application exists, because GLib reads the XDG folders once and keeps the
        // answer; a later change could leave the user's own Trash in use.
        setenv("XDG_STATE_HOME", (folder->path() / "state").c_str(), 1);
        // The Trash is the test's own.
        setenv("XDG_DATA_HOME", (folder->path() / "share").c_str(), 1);
        std::filesystem::create_directories(folder->path() / "videos");
        // With single-instance handling off, the second launch is played by calling
        // `launch::second_instance` directly.
        app = new Application({.id = "app.pimo.video_editor_window_test",
                               .name = "Video Editor Window Test",
                               .page_scheme = "pimo-app",
                               .arguments = {"video_editor_window_test"},
                               .single_instance = false,
                               .ephemeral_storage = true});
        tasks = new shell::tasks::TaskRuntime({.workers = 2, .blocking = 2});
        auto shared = shell::AppState::create(
            pimo_capture_project_storage::DocumentStore::in_data_folder(folder->path() / "data"));
        // A borrowed pointer: the managed state registered next keeps the object alive until
        // `TearDownTestSuite` forgets it.
        state = shared.get();
        shell::managed::of(*app).manage(shared);
        // The empty deleter keeps the managed pointer from freeing `tasks`, which
        // `TearDownTestSuite` deletes itself.
        shell::managed::of(*app).manage(
            std::shared_ptr<shell::tasks::TaskRuntime>(tasks, [](auto*) {}));
        state->install_settings(
            settings::store::SettingsStore::load(folder->path() / "config", nullptr));
        shell::managed::of(*app).manage(std::make_shared<shell::shutdown::Shutdown>(
            shell::shutdown::Steps{.ask_editors_to_leave = [] {}}));
        image_editor::install_lifecycle(*app);
        video_editor::install(*app, nullptr);

        // Filled before mounting, since both editors add their commands to it and `mount` takes
        // the finished set. It stays on the heap until after the application is gone.
        description = new ipc::TypedDescription(ipc::typed_description());
        image_editor::serve(description->commands);
        video_editor::serve(description->commands);
        ipc::grant_capabilities(app->capabilities());
        auto mounted = ipc::mount(*app, *description, {app, state, tasks});
        ASSERT_TRUE(mounted) << mounted.error();
        // Whatever path is asked for, the answer is the same small page: the tests drive the
        // framework's script interface, not the real editor page.
        app->set_assets(
            [](std::string_view) -> std::expected<pimo_framework::scheme::Asset, std::string> {
                return pimo_framework::scheme::Asset{{kPage.begin(), kPage.end()}, "text/html", {}};
            });
        auto started = app->start();
        ASSERT_TRUE(started.has_value()) << started.error().message;
    }

    // The order runs from users to what they use: blocking work is cancelled, the managed objects
    // are released, then the application goes, and after it the task runtime, the command
    // description and the folder holding its files. `state` is not deleted here, being owned
    // through the managed objects.
    static void TearDownTestSuite() {
        tasks->cancel_blocking();
        shell::managed::forget(*app);
        delete app;
        delete tasks;
        delete description;
        delete folder;
    }

    // A destroyed window may leave the list only after the main loop has run, so this pumps until
    // none is left; a leftover editor would carry its document into the next test.
    void TearDown() override {
        for (auto* each : app->windows())
            each->destroy();
        EXPECT_TRUE(pump_until([] { return app->windows().empty(); }, kWait));
    }

    // A ten-second H.264/AAC movie.
    static std::filesystem::path movie(const std::string& name) {
        auto path = folder->path() / "videos" / name;
        // `-y` overwrites without asking, as nobody could answer, and the single quotes allow
        // spaces in the temporary path.
        auto command = fmt::format(
            "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 "
            "-f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac "
            "-shortest '{}'",
            path.string());
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function must return a path.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    // Opens `path` as a command or the Recent list would, from another thread.
    static void open(const std::filesystem::path& path) {
        // The main thread pumps while the other one is inside `open`, so work that has to run on
        // the main loop can go ahead; joining first would block it. The locals may be captured by
        // reference because the join comes before they go.
        std::atomic<bool> done = false;
        std::thread thread([&] {
            video_editor::open(*app, path);
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, kWait));
        thread.join();
    }

    // Everything handed to the main thread before this call has run.
    static void settle() {
        // The flag is shared, not local, because a failed wait returns from here while the queued
        // callback may still run later. Joining before pumping relies on `run_on_main_thread`
        // queueing its work without waiting for it.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([ran] { (void)app->run_on_main_thread([ran] { *ran = true; }); });
        thread.join();
        ASSERT_TRUE(pump_until([&] { return ran->load(); }, kWait));
    }

    static bool settled_after(std::uint32_t revision) {
        // Loading raises the revision as well, so a higher number alone is not enough: from 4,
        // loading gives 5 and the answer is false; ready or failed gives 6 and it is true.
        auto now = video_editor::session_view(*app);
        return now.revision > revision &&
               !std::holds_alternative<video_editor::phase::Loading>(now.phase);
    }

    // The page approves every leave request and keeps every editor state it receives.
    static void follow(Window& editor) {
        // The script needs `pimoFramework`, so the page must have loaded. Earlier events are not
        // replayed: when this is called after an editor is ready, `got` starts empty and its first
        // entry is the next change.
        ASSERT_TRUE(pimo_framework::testing::wait_for_page(editor));
        auto ran = run_script(editor, R"(
            window.got = [];
            await pimoFramework.invoke('plugin:event|listen', {
                event: 'video-editor-opened', target: {kind: 'Any'},
                handler: pimoFramework.registerCallback(m => got.push(m.payload.state))});
            await pimoFramework.invoke('plugin:event|listen', {
                event: 'editor-leave-requested', target: {kind: 'Any'},
                handler: pimoFramework.registerCallback(m => pimoFramework.invoke(
                    'complete_editor_leave', {request: m.payload.request, approved: true}))});
            return true;)");
        ASSERT_EQ(ran, json({{"ok", true}})) << ran.dump();
    }

    static json received(Window& editor) {
        return run_script(editor, "return window.got || [];").value("ok", json::array());
    }

    static json call(Window& editor, std::string_view command, const json& arguments) {
        // Both parts are dumped as JSON, which is also valid script, so quotes in a value cannot
        // break the call. A refusal comes back under `error`, a result under `ok`.
        return run_script(editor, fmt::format("return await pimoFramework.invoke({}, {});",
                                              json(command).dump(), arguments.dump()));
    }

    static inline Application* app = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline shell::AppState* state = nullptr;
    static inline ipc::TypedDescription* description = nullptr;
    static inline pimo_capture_project_storage::testing_support::TempDir* folder = nullptr;
};

TEST_F(VideoEditorWindowTest, OpensAMovieAndFollowsEachDocument) {
    auto clip = movie("clip.mp4");
    auto before = video_editor::session_view(*app).revision;
    // A second launch hands the movie over.
    launch::second_instance(launch::actions_of(*app),
                            {"pimo-capture", "--edit-video", clip.string()});
    ASSERT_TRUE(pump_until([&] { return settled_after(before); }, kWait));
    auto opened = video_editor::session_view(*app);
    EXPECT_EQ(opened.revision, before + 2) << "loading, then ready";
    const auto* ready = std::get_if<video_editor::phase::Ready>(&opened.phase);
    ASSERT_NE(ready, nullptr) << json::parse(pimo_capture_core::json::write(opened).value());
    EXPECT_EQ(ready->session.name, "clip.mp4");
    EXPECT_NEAR(ready->session.video.duration_ms, 10000, 200);
    EXPECT_EQ(ready->session.video.width, 320u);
    EXPECT_EQ(ready->session.video.height, 240u);
    EXPECT_EQ(ready->session.recording_layers, std::nullopt);
    Window* editor = app->window("video-editor");
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(gtk_window_get_title(editor->native_handle()), "clip \u2013 Pimo Capture");
    int width = 0, height = 0;
    gtk_window_get_default_size(editor->native_handle(), &width, &height);
    EXPECT_EQ(width, 1180);
    EXPECT_EQ(height, 820);
    follow(*editor);
    auto first = ready->session.id;

    // The same file again, spelled with a doubled slash: brought forward, nothing announced.
    open(clip.parent_path().string() + "//clip.mp4");
    // Twice, because work that runs during the first pass may queue more; the second pass waits
    // for that before the test claims that nothing was announced.
    settle();
    settle();
    EXPECT_EQ(video_editor::session_view(*app).revision, opened.revision);
    EXPECT_EQ(received(*editor), json::array());

    // An unreadable file: the page is asked to leave, then sees loading and the failure.
    auto broken = folder->path() / "videos" / "broken.mp4";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the file is opened.
    std::ofstream(broken) << "not a movie";
    open(broken);
    json seen;
    ASSERT_TRUE(pump_until([&] { return (seen = received(*editor)).size() >= 2; }, kWait));
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[0], json({{"revision", opened.revision + 1}, {"phase", {{"kind", "loading"}}}}));
    EXPECT_EQ(seen[1]["revision"], opened.revision + 2);
    EXPECT_EQ(seen[1]["phase"]["kind"], "failed") << seen.dump();
    EXPECT_FALSE(seen[1]["phase"]["message"].get<std::string>().empty());

    // The movie shown before the failure opens again as a new session.
    open(clip);
    // Counts go on from the failure: entries 2 and 3 carry the opened revision + 3 and + 4.
    // Although this path was shown before, it is loaded anew, since the failed file had replaced
    // it.
    ASSERT_TRUE(pump_until([&] { return (seen = received(*editor)).size() >= 4; }, kWait));
    EXPECT_EQ(seen[2]["phase"]["kind"], "loading");
    EXPECT_EQ(seen[3]["revision"], opened.revision + 4);
    EXPECT_EQ(seen[3]["phase"]["kind"], "ready") << seen.dump();
    EXPECT_EQ(seen[3]["phase"]["session"]["name"], "clip.mp4");
    EXPECT_GT(seen[3]["phase"]["session"]["id"].get<std::uint32_t>(), first.value);
    // The command answers with the very state that was last announced, revision included, so a
    // page may ask or listen and get the same.
    EXPECT_EQ(call(*editor, "video_editor_session", json::object()), json({{"ok", seen[3]}}));
}

TEST_F(VideoEditorWindowTest, CommandsKeepToTheOpenSessionAndTrashEndsTheWindow) {
    auto clip = movie("take.mp4");
    auto before = video_editor::session_view(*app).revision;
    open(clip);
    ASSERT_TRUE(pump_until([&] { return settled_after(before); }, kWait));
    auto session = state->video_edit().session();
    ASSERT_TRUE(session);
    std::uint32_t id = session->id.value;
    Window* editor = app->window("video-editor");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(pimo_framework::testing::wait_for_page(*editor));

    const json ended = {{"error", {{"kind", "sessionEnded"}}}};
    struct Case {
        std::string command;
        json arguments;
        json answer;
    };
    // Run in order against one editor. Rows with `id + 1` must be stopped by the session check;
    // the Trash row in particular has to leave the video for the steps below. Copying and
    // revealing an export answer `sessionEnded` even for the open session, as no export was made,
    // whereas cancelling reports that none is running. With the right session, a negative seek
    // time and a rectangle 16384.5 wide are refused as invalid, and a transport request may leave
    // out `seek`.
    const std::vector<Case> cases = {
        {"cancel_video_export", {{"session", id + 1}}, ended},
        {"cancel_video_export",
         {{"session", id}},
         {{"error", {{"kind", "internal"}, {"message", "invalid request: no export is running"}}}}},
        {"copy_video_export", {{"session", id}}, ended},
        {"reveal_video_export", {{"session", id}}, ended},
        {"reveal_editor_video", {{"session", id + 1}}, ended},
        {"trash_editor_video", {{"session", id + 1}}, ended},
        {"video_export_defaults", {{"session", id + 1}}, ended},
        {"choose_video_export_destination", {{"session", id + 1}, {"current", ""}}, ended},
        {"save_video_project", {{"session", id + 1}, {"project", nullptr}, {"revision", 1}}, ended},
        {"video_preview_transport",
         {{"session", id + 1}, {"sequence", 1}, {"playing", false}, {"seek", nullptr}},
         ended},
        {"video_preview_transport",
         {{"session", id},
          {"sequence", 1},
          {"playing", false},
          {"seek", {{"sourceMs", -1}, {"toleranceMs", 0}}}},
         {{"error", {{"kind", "internal"}, {"message", "invalid request: invalid preview time"}}}}},
        {"video_preview_transport",
         {{"session", id}, {"sequence", 2}, {"playing", false}},
         {{"ok", nullptr}}},
        {"video_preview_frame",
         {{"session", id + 1},
          {"rect", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
          {"hidden", true}},
         ended},
        {"video_preview_frame",
         {{"session", id},
          {"rect", {{"x", 0}, {"y", 0}, {"width", 16384.5}, {"height", 10}}},
          {"hidden", true}},
         {{"error",
           {{"kind", "internal"}, {"message", "invalid request: invalid preview rectangle"}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(*editor, c.command, c.arguments), c.answer)
            << c.command << " " << c.arguments.dump();
    auto snapshot = call(*editor, "video_export_state", json::object());
    EXPECT_EQ(snapshot["ok"]["session"], id) << snapshot.dump();
    EXPECT_EQ(snapshot["ok"]["phase"], "idle");
    // Only the editor's window passes the preview's guard.
    EXPECT_TRUE(video_editor::preview::editor_session(*app, "video-editor", session->id));
    EXPECT_FALSE(video_editor::preview::editor_session(*app, "settings", session->id));

    // The video goes to the Trash: the window ends without a leave request, the session with it.
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared because the handler can outlive the test's body: if an assertion fails
    // first, `TearDown` destroys the window and the handler still runs.
    editor->on_event([destroyed](Window&, const pimo_framework::window::Event& event) {
        if (std::holds_alternative<pimo_framework::window::event::Destroyed>(event))
            *destroyed = true;
    });
    // The call is not awaited, since the window and its page go away while it runs and an answer
    // might not arrive. `follow` was not called either, so nothing here would approve a leave
    // request; the window has to end without one.
    auto trashed = run_script(*editor, fmt::format("pimoFramework.invoke('trash_editor_video', "
                                                   "{{session: {}}}); return true;",
                                                   id));
    ASSERT_EQ(trashed, json({{"ok", true}}));
    ASSERT_TRUE(pump_until([&] { return destroyed->load(); }, kWait));
    EXPECT_EQ(app->window("video-editor"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(clip));
    EXPECT_FALSE(state->video_edit().source(session->id));
    EXPECT_FALSE(video_editor::preview::editor_session(*app, "video-editor", session->id));
}

TEST_F(VideoEditorWindowTest, ClosingTheWindowEndsTheSession) {
    auto clip = movie("closing.mp4");
    auto before = video_editor::session_view(*app).revision;
    open(clip);
    ASSERT_TRUE(pump_until([&] { return settled_after(before); }, kWait));
    auto session = state->video_edit().session();
    ASSERT_TRUE(session);
    app->window("video-editor")->destroy();
    ASSERT_TRUE(pump_until([] { return !app->window("video-editor"); }, kWait));
    // No session is open any more, but its id still leads to the video's path, so a save that
    // arrives after the close can find its file.
    EXPECT_FALSE(state->video_edit().session());
    EXPECT_EQ(state->video_edit().saved_source(session->id), clip) << "kept for a last save";
    EXPECT_TRUE(std::filesystem::exists(clip));
}

TEST_F(VideoEditorWindowTest, PreviewReportsReachThePageForTheOpenSessionWithAFiniteClock) {
    auto clip = movie("preview.mp4");
    auto before = video_editor::session_view(*app).revision;
    open(clip);
    ASSERT_TRUE(pump_until([&] { return settled_after(before); }, kWait));
    auto id = state->video_edit().session()->id.value;
    Window* editor = app->window("video-editor");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(pimo_framework::testing::wait_for_page(*editor));
    auto listened = run_script(*editor, R"(
        window.reports = [];
        await pimoFramework.invoke('plugin:event|listen', {
            event: 'video-preview-changed', target: {kind: 'Any'},
            handler: pimoFramework.registerCallback(m => reports.push(m.payload))});
        return true;)");
    ASSERT_EQ(listened, json({{"ok", true}}));

    namespace native = pimo_capture_platform_linux::video_preview;
    // JSON has no NaN, so such a clock could not reach the page as a number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Dropped: another session, a clock that is not finite.
    native::on_report(id + 1, 1, 1, 2, 10, 1, 5, 6, false, nullptr);
    native::on_report(id, 1, 1, 2, nan, 1, 5, 6, false, nullptr);
    // The one valid report goes last, so the two before it have had their turn when it arrives.
    // Its distinct numbers show where an argument lands: 2 is the revision, 3 the sequence, 250
    // the output time, 0 the rate, 5 and 6 the host times.
    native::on_report(id, 2, 3, 9, 250, 0, 5, 6, true, "no decoder");
    json reports;
    ASSERT_TRUE(pump_until(
        [&] {
            reports = run_script(*editor, "return reports;").value("ok", json::array());
            return !reports.empty();
        },
        kWait));
    // Lets anything still queued reach the page before the final count, so a report that slipped
    // through late would be seen.
    settle();
    reports = run_script(*editor, "return reports;").value("ok", json::array());
    ASSERT_EQ(reports.size(), 1u) << reports.dump();
    EXPECT_EQ(reports[0], json::parse(fmt::format(
                              R"({{"session":{},"revision":2,"sequence":3,"phase":"failed",)"
                              R"("clock":{{"outputMs":250.0,"rate":0.0,"hostMs":5.0,)"
                              R"("sentHostMs":6.0}},"cameraVisible":true,"error":"no decoder"}})",
                              id)));
}

TEST_F(VideoEditorWindowTest, RecentsTrashClosesTheEditorOnlyForTheFileItShows) {
    auto shown = movie("shown.mp4");
    auto other = movie("other.mp4");
    auto before = video_editor::session_view(*app).revision;
    open(shown);
    ASSERT_TRUE(pump_until([&] { return settled_after(before); }, kWait));
    // Runs the action on another thread while the main one pumps. `moved` is read after the join,
    // so the two threads do not touch it at once.
    auto trash = [](const std::filesystem::path& path) {
        pimo_capture_core::Result<void> moved;
        std::atomic<bool> done = false;
        std::thread thread([&] {
            moved = video_editor::file_actions::trash_video(*app, *state,
                                                            *video_editor::editor_of(*app), path);
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, kWait));
        thread.join();
        return moved;
    };
    auto moved = trash(other);
    ASSERT_TRUE(moved) << moved.error().display();
    // Nothing is expected to happen, so there is no condition to wait for; settling gives a wrong
    // close the chance to show.
    settle();
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_NE(app->window("video-editor"), nullptr) << "another file leaves the editor alone";
    EXPECT_TRUE(state->video_edit().session());

    moved = trash(shown);
    ASSERT_TRUE(moved) << moved.error().display();
    // The action may return before the window is gone, so the close is waited for.
    ASSERT_TRUE(pump_until([] { return app->window("video-editor") == nullptr; }, kWait));
    EXPECT_FALSE(std::filesystem::exists(shown));
    EXPECT_FALSE(state->video_edit().session());
}

}  // namespace
}  // namespace pimo_capture_lib
