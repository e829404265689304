// The video editor in the whole program, assembled in the test process as start-up assembles it
// (every command real, set-up's steps in order, the editor's own page), on a desktop of the test's
// own (Xvfb, openbox, a session bus, folders of its own): an export posted to the `video-export`
// route with the real exporter, a second one refused while it runs, an open meanwhile refused with
// a toast, the result copied as a file list and revealed through a stand-in file manager; an
// export cancelled, one whose destination is taken by a planted file or link while it waits, and
// one that a quit waits for; and a sealed recording project opened, a second open of it while it
// loads joining that load, an open of another document meanwhile replacing it; and the capture
// hotkey, once the editor's window is closed by the window manager, still showing its overlay.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/run.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/video_editor/export.hpp"
#include "app/src/video_editor/feature.hpp"
#include "app/tests/support/page_harness.hpp"
#include "app/tests/support/program_desktop.hpp"
#include "app/tests/support/toasts.hpp"
#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "project-storage/tests/support/documents.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_lib {
namespace {

namespace fs = std::filesystem;
namespace framework = pimo_framework;
using framework::testing::pump_until;
using framework::window::Window;
using nlohmann::json;
using pimo_capture_core::video_edit::VideoExportPhase;
using testing::toast_shown;
using namespace std::chrono_literals;

// Generous: the CI machine runs several desktops at once.
constexpr auto kPatience = 90s;
constexpr unsigned kBlockingThreads = 8;

// A ten-second H.264/AAC movie at `path`.
void make_movie(const fs::path& path) {
    auto command = fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 "
        "-f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac "
        "-shortest -f mp4 '{}'",
        path.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A finished recording's package, one segment of a movie made by FFmpeg, sealed as the project
// `project`.
void make_project(const fs::path& project) {
    auto package = project.parent_path() / "take.package";
    fs::create_directories(package / "segments" / "0");
    ASSERT_NO_FATAL_FAILURE(make_movie(package / "segments" / "0" / "screen.mov"));
    std::ofstream(package / "manifest.json")
        << R"({"version":1,"name":"take","width":320,)"
           R"("height":240,"keyboardCaptured":false,"warnings":[],"cursors":{},)"
           R"("defaults":{"clicks":true,"cursor":true,"cursorSize":100,"keyboard":false,)"
           R"("keyboardCorner":"bottomLeft","keyboardSize":100,"spotlight":false},)"
           R"("segments":[{"screen":"segments/0/screen.mov","screenOffsetUs":0,)"
           R"("durationUs":10000000,"chunks":[]}]})";
    ASSERT_NO_FATAL_FAILURE(
        pimo_capture_project_storage::testing_support::make_recording_document(project, package));
    fs::remove_all(package);
}

// What `command` prints, run on another thread while this one serves the main loop (the
// program answers the clipboard's requests there); none when it fails.
std::optional<std::string> output_of(const std::string& command) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto out = std::make_shared<std::optional<std::string>>();
    std::thread reader([command, done, out] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::string text;
            char chunk[4096];
            while (auto n = fread(chunk, 1, sizeof chunk, pipe))
                text.append(chunk, n);
            if (pclose(pipe) == 0)
                *out = std::move(text);
        }
        *done = true;
    });
    pump_until([&] { return done->load(); }, kPatience);
    reader.join();
    return *out;
}

// Expects the movie at `path` to last `seconds`, as ffprobe reads it.
void expect_seconds(const fs::path& path, double seconds) {
    auto length = output_of(fmt::format(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '{}'", path.string()));
    ASSERT_TRUE(length);
    EXPECT_NEAR(std::stod(*length), seconds, 0.25) << *length;
}

std::string file_uri(const fs::path& path) {
    gchar* made = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string uri = made ? made : "";
    g_free(made);
    return uri;
}

// Occupies every thread of the blocking pool until released, so that work handed to it (an
// export's run, an editor's loading step) waits, begun but not yet done.
class BlockingPoolHold {
  public:
    BlockingPoolHold(shell::tasks::TaskRuntime& tasks, unsigned threads)
        : threads_(threads), state_(std::make_shared<State>()) {
        for (unsigned i = 0; i < threads; ++i)
            tasks.spawn_blocking("test hold", [state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            });
    }
    ~BlockingPoolHold() { release(); }
    BlockingPoolHold(const BlockingPoolHold&) = delete;
    BlockingPoolHold& operator=(const BlockingPoolHold&) = delete;

    bool holding() {
        return pump_until(
            [this] {
                std::lock_guard lock(state_->mutex);
                return state_->holding == threads_;
            },
            kPatience);
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned holding = 0;
        bool released = false;
    };
    unsigned threads_;
    std::shared_ptr<State> state_;
};

// Stands between the `video-export` route and its operation so that two requests meet it
// together: the first begins its export, the second is answered while the first is still in the
// route, and both leave only once released. With every other blocking thread held, the export's
// run is queued behind them meanwhile: begun and running, whatever the machine's speed. The state
// is shared with the route's threads, which may leave the route after this is gone.
class RouteGate {
  public:
    explicit RouteGate(framework::application::Application& app)
        : app_(app), state_(std::make_shared<State>()) {
        shell::protocol::registry(app_).update([this](shell::protocol::Providers& providers) {
            state_->real = providers.start_export;
            providers.start_export = [state = state_](std::uint32_t session,
                                                      std::vector<std::uint8_t> body) {
                return state->pass(session, std::move(body));
            };
        });
    }
    ~RouteGate() {
        release();
        shell::protocol::registry(app_).update([this](shell::protocol::Providers& providers) {
            providers.start_export = state_->real;
        });
    }
    RouteGate(const RouteGate&) = delete;
    RouteGate& operator=(const RouteGate&) = delete;

    // Both requests have been through the real operation.
    bool both_answered() {
        return pump_until(
            [this] {
                std::lock_guard lock(state_->mutex);
                return state_->answered == 2;
            },
            kPatience);
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        pimo_capture_core::Result<void> pass(std::uint32_t session,
                                             std::vector<std::uint8_t> body) {
            std::unique_lock lock(mutex);
            const unsigned mine = arrived++;
            changed.notify_all();
            // The first waits for the second; the second for the first to have begun.
            changed.wait_for(lock, kPatience,
                             [&] { return mine == 0 ? arrived == 2 : answered == 1; });
            lock.unlock();
            auto answer = real(session, std::move(body));
            lock.lock();
            ++answered;
            changed.notify_all();
            changed.wait_for(lock, kPatience, [&] { return released; });
            return answer;
        }

        std::function<pimo_capture_core::Result<void>(std::uint32_t, std::vector<std::uint8_t>)>
            real;
        std::mutex mutex;  // guards the counts and `released`
        std::condition_variable changed;
        unsigned arrived = 0;
        unsigned answered = 0;
        bool released = false;
    };
    framework::application::Application& app_;
    std::shared_ptr<State> state_;
};

// Holds the `video-export` route's thread once it has answered, with every other blocking thread
// held too: the export is begun and its run waits, queued behind them, until released. The state
// is shared with the route's thread, which may leave the route after this is gone.
class HeldExport {
  public:
    HeldExport(framework::application::Application& app, shell::tasks::TaskRuntime& tasks)
        : app_(app), pool_(tasks, kBlockingThreads - 1), state_(std::make_shared<State>()) {
        shell::protocol::registry(app_).update([this](shell::protocol::Providers& providers) {
            state_->real = providers.start_export;
            providers.start_export = [state = state_](std::uint32_t session,
                                                      std::vector<std::uint8_t> body) {
                auto answer = state->real(session, std::move(body));
                std::unique_lock lock(state->mutex);
                state->answered = true;
                state->changed.notify_all();
                state->changed.wait_for(lock, kPatience, [&] { return state->released; });
                return answer;
            };
        });
    }
    ~HeldExport() {
        release();
        shell::protocol::registry(app_).update([this](shell::protocol::Providers& providers) {
            providers.start_export = state_->real;
        });
    }
    HeldExport(const HeldExport&) = delete;
    HeldExport& operator=(const HeldExport&) = delete;

    bool holding() { return pool_.holding(); }
    // The route has begun the export.
    bool answered() {
        return pump_until(
            [this] {
                std::lock_guard lock(state_->mutex);
                return state_->answered;
            },
            kPatience);
    }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
            state_->changed.notify_all();
        }
        pool_.release();
    }

  private:
    struct State {
        std::function<pimo_capture_core::Result<void>(std::uint32_t, std::vector<std::uint8_t>)>
            real;
        std::mutex mutex;  // guards `answered` and `released`
        std::condition_variable changed;
        bool answered = false;
        bool released = false;
    };
    framework::application::Application& app_;
    BlockingPoolHold pool_;
    std::shared_ptr<State> state_;
};

// The names in `folder`.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A file manager on the test's session bus, on a connection of its own answered on this thread's
// main loop, that records what it was asked to show.
class FileManagerStandIn {
  public:
    FileManagerStandIn() {
        connection_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection_)
            return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
            "</node>",
            nullptr);
        static const GDBusInterfaceVTable table{
            .method_call =
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                    auto* self = static_cast<FileManagerStandIn*>(data);
                    const gchar** uris = nullptr;
                    const gchar* startup = nullptr;
                    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
                    for (auto** each = uris; *each; ++each)
                        self->shown.emplace_back(*each);
                    g_free(uris);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
            .get_property = nullptr,
            .set_property = nullptr,
            .padding = {},
        };
        registration_ =
            g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &table, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) {
            guint32 reply = 0;
            g_variant_get(owned, "(u)", &reply);
            owner_ = reply == 1;
            g_variant_unref(owned);
        }
    }
    ~FileManagerStandIn() {
        if (!connection_)
            return;
        if (registration_)
            g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    FileManagerStandIn(const FileManagerStandIn&) = delete;
    FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

    bool ready() const { return owner_ && registration_; }
    std::vector<std::string> shown;

  private:
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    bool owner_ = false;
};

class VideoEditorProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        program = new testing::ProgramOnDesktop(
            "video-editor-program", false, shell::tasks::Options{.blocking = kBlockingThreads});
        harness = &program->harness();
        tasks = &program->tasks();
        home = &program->home();
        fs::create_directories(*home / "Videos");
    }

    static void TearDownTestSuite() {
        harness = nullptr;
        delete program;
    }

    void TearDown() override {
        // Any export still running ends before the window and the next case.
        EXPECT_TRUE(pump_until(
            [] { return video().snapshot().phase != VideoExportPhase::Exporting; }, kPatience));
        if (auto* editor = app().window(std::string(video_editor::kLabel)))
            editor->destroy();
        EXPECT_TRUE(
            pump_until([] { return !app().window(std::string(video_editor::kLabel)); }, kPatience));
    }

    static framework::application::Application& app() { return harness->application(); }
    static shell::AppState& state() { return shell::managed::of(app()).get<shell::AppState>(); }
    static pimo_capture_core::video_edit::VideoEditService& video() { return state().video_edit(); }

    // Opens `path` as the file manager or Recent would, from another thread.
    static void open(const fs::path& path) {
        std::atomic<bool> done = false;
        std::thread thread([&] {
            video_editor::open(app(), path);
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, kPatience));
        thread.join();
    }

    static bool ready_after(std::uint32_t revision) {
        auto now = video_editor::session_view(app());
        return now.revision > revision &&
               std::holds_alternative<video_editor::phase::Ready>(now.phase);
    }

    // Opens `path` by a second launch, as the file manager does; false unless it becomes ready.
    static bool launched(const fs::path& path) {
        auto before = video_editor::session_view(app()).revision;
        launch::second_instance(launch::actions_of(app()),
                                {"pimo-capture", "--edit-video", path.string()});
        return pump_until([&] { return ready_after(before); }, kPatience);
    }

    // Serves the main loop until the work handed to it before now has run: a toast asked for
    // before then shows.
    static bool main_loop_settled() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread poster([done] {
            if (!app().run_on_main_thread([done] { *done = true; }))
                *done = true;
        });
        bool settled = pump_until([&] { return done->load(); }, kPatience);
        poster.join();
        return settled;
    }

    // The run has ended, its end toast (if any) asked for and shown, and its guard dropped.
    static bool export_ended() {
        return pump_until(
                   [] {
                       return video().snapshot().phase != VideoExportPhase::Exporting &&
                              shell::shutdown::gate(app()).outputs() == 0;
                   },
                   kPatience) &&
               main_loop_settled();
    }

    static Window* editor_page() {
        Window* editor = app().window(std::string(video_editor::kLabel));
        if (!editor || !framework::testing::wait_for_page(*editor))
            return nullptr;
        return editor;
    }

    // Posts `count` exports of the session's first four seconds to `destination` at once, as the
    // page does, without waiting for them: `window.posts` settles with their HTTP statuses.
    static json post_exports(Window& editor, std::uint32_t session, const fs::path& destination,
                             int count) {
        const json request = {{"plan",
                               {{"segments", {{{"startMs", 0}, {"endMs", 4000}}}},
                                {"overlays", json::array()},
                                {"settings", {{"quality", "compact"}, {"includeAudio", true}}}}},
                              {"destination", destination.string()}};
        return harness->run(editor, fmt::format(R"(
            const post = () => {{
                const text = new TextEncoder().encode({});
                const body = new Uint8Array(4 + text.length);
                new DataView(body.buffer).setUint32(0, text.length, true);
                body.set(text, 4);
                return fetch(pimoFramework.schemeUrl('', 'pimo-capture') + 'video-export/{}',
                             {{method: 'POST', body}}).then(r => r.status, e => String(e));
            }};
            window.posts = Promise.all(Array.from({{length: {}}}, post));
            return true;)",
                                                json(request.dump()).dump(), session, count));
    }

    // Opens the movie made at `path` by a second launch, with the session and its page.
    static void open_movie(const fs::path& path, std::uint32_t& session, Window*& editor) {
        ASSERT_NO_FATAL_FAILURE(make_movie(path));
        ASSERT_TRUE(launched(path));
        auto opened = video().session();
        ASSERT_TRUE(opened);
        session = opened->id.value;
        editor = editor_page();
        ASSERT_NE(editor, nullptr);
    }

    // Opens `document` while its loading step cannot run: announced loading, one revision past
    // `before`.
    static void begin_loading(const fs::path& document, std::uint32_t before) {
        open(document);
        ASSERT_TRUE(pump_until(
            [&] { return video_editor::session_view(app()).revision == before + 1; }, kPatience));
    }

    // Posts one export to `destination` through `held`: begun, its run waiting.
    static void begin_held_export(HeldExport& held, Window& editor, std::uint32_t session,
                                  const fs::path& destination) {
        ASSERT_TRUE(held.holding());
        ASSERT_EQ(post_exports(editor, session, destination, 1), json({{"ok", true}}));
        ASSERT_TRUE(held.answered());
        ASSERT_EQ(video().snapshot().phase, VideoExportPhase::Exporting);
    }

    static json call(Window& editor, std::string_view command, const json& arguments) {
        return harness->run(editor, fmt::format("return await pimoFramework.invoke({}, {});",
                                                json(command).dump(), arguments.dump()));
    }

    static inline testing::ProgramOnDesktop* program = nullptr;
    static inline fs::path* home = nullptr;
    static inline shell::tasks::TaskRuntime* tasks = nullptr;
    static inline testing::PageHarness* harness = nullptr;
};

TEST_F(VideoEditorProgram, ExportsThroughTheRouteThenCopiesAndRevealsTheFile) {
    auto clip = *home / "Videos" / "clip.mp4";
    ASSERT_NO_FATAL_FAILURE(make_movie(clip));
    auto other = *home / "Videos" / "other.mp4";
    ASSERT_NO_FATAL_FAILURE(make_movie(other));
    auto before = video_editor::session_view(app()).revision;
    launch::second_instance(launch::actions_of(app()),
                            {"pimo-capture", "--edit-video", clip.string()});
    ASSERT_TRUE(pump_until([&] { return ready_after(before); }, kPatience));
    auto opened = video_editor::session_view(app());
    auto session = video().session();
    ASSERT_TRUE(session);
    Window* editor = editor_page();
    ASSERT_NE(editor, nullptr);

    // Two requests at once: one begins the export, the other is refused while it runs; an open
    // meanwhile is refused too, with a toast, and the page keeps its state.
    auto destination = *home / "Videos" / "clip edited.mp4";
    {
        BlockingPoolHold hold(*tasks, kBlockingThreads - 2);
        ASSERT_TRUE(hold.holding());
        RouteGate gate(app());
        ASSERT_EQ(post_exports(*editor, session->id.value, destination, 2), json({{"ok", true}}));
        ASSERT_TRUE(gate.both_answered());
        EXPECT_EQ(video().snapshot().phase, VideoExportPhase::Exporting);

        open(other);
        auto* editors = shell::work_windows::editors(app());
        ASSERT_NE(editors, nullptr);
        // The page would agree; agreed here so that the test does not depend on its timing.
        if (auto request = editors->leave_request(video_editor::kLabel))
            editors->complete_leave(video_editor::kLabel, request->request, true);
        EXPECT_TRUE(
            pump_until([] { return toast_shown("An export is still running"); }, kPatience));
        EXPECT_EQ(video_editor::session_view(app()).revision, opened.revision);
        EXPECT_EQ(video().session()->id, session->id);
        EXPECT_EQ(video().snapshot().phase, VideoExportPhase::Exporting);
    }
    auto statuses = harness->run(*editor, "return await window.posts;");
    ASSERT_TRUE(statuses.contains("ok")) << statuses.dump();
    auto answered = statuses["ok"].dump();
    EXPECT_TRUE(answered == "[202,409]" || answered == "[409,202]") << answered;

    ASSERT_TRUE(pump_until([] { return video().snapshot().phase != VideoExportPhase::Exporting; },
                           kPatience));
    auto finished = video().snapshot();
    ASSERT_EQ(finished.phase, VideoExportPhase::Completed) << finished.error.value_or("");
    EXPECT_TRUE(pump_until([] { return toast_shown("Edited video saved"); }, kPatience));
    // The panel draws its detail: the program's own home folder reads "~/" in it.
    EXPECT_EQ(video_editor::end_toast(finished, destination),
              (video_editor::EndToast{"Edited video saved", "~/Videos/clip edited.mp4", true}));
    ASSERT_TRUE(fs::is_regular_file(destination));
    EXPECT_NO_FATAL_FAILURE(expect_seconds(destination, 4.0));

    // Copy offers the file to other programs as a file list.
    EXPECT_EQ(call(*editor, "copy_video_export", {{"session", session->id.value}}),
              json({{"ok", nullptr}}));
    auto targets = output_of(fmt::format("{} targets CLIPBOARD", PIMO_CLIPBOARD_CLIENT));
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("text/uri-list"), std::string::npos) << *targets;
    auto list = output_of(fmt::format("{} read CLIPBOARD text/uri-list", PIMO_CLIPBOARD_CLIENT));
    ASSERT_TRUE(list);
    EXPECT_NE(list->find(file_uri(destination)), std::string::npos) << *list;

    // Reveal reaches the file manager on the session bus.
    FileManagerStandIn manager;
    ASSERT_TRUE(manager.ready());
    EXPECT_EQ(call(*editor, "reveal_video_export", {{"session", session->id.value}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(manager.shown, std::vector<std::string>{file_uri(destination)});
}

TEST_F(VideoEditorProgram, ACancelledExportLeavesNoFileNorToastAndTheVideoIsNotTrashedMeanwhile) {
    auto clip = *home / "Videos" / "clip.mp4";
    std::uint32_t session = 0;
    Window* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_movie(clip, session, editor));
    // A toast of an earlier case is no longer the one showing.
    shell::platform::show_toast(app(), "Before the export", std::nullopt, true);
    ASSERT_TRUE(pump_until([] { return toast_shown("Before the export"); }, kPatience));

    const auto before = entries(*home / "Videos");
    auto destination = *home / "Videos" / "clip edited.mp4";
    {
        HeldExport held(app(), *tasks);
        ASSERT_NO_FATAL_FAILURE(begin_held_export(held, *editor, session, destination));

        // What the trash command does on the blocking pool: refused as busy, the video and
        // its window kept.
        auto trashed = video_editor::file_actions::trash(
            app(), pimo_capture_core::video_edit::EditorSessionId{session});
        ASSERT_FALSE(trashed);
        EXPECT_EQ(ipc::IpcError::from(trashed.error()), ipc::IpcError::busy());
        EXPECT_TRUE(fs::is_regular_file(clip));
        EXPECT_NE(app().window(std::string(video_editor::kLabel)), nullptr);

        EXPECT_EQ(call(*editor, "cancel_video_export", {{"session", session}}),
                  json({{"ok", nullptr}}));
    }
    EXPECT_EQ(harness->run(*editor, "return await window.posts;"), json({{"ok", {202}}}));
    ASSERT_TRUE(export_ended());
    EXPECT_EQ(video().snapshot().phase, VideoExportPhase::Cancelled);
    EXPECT_FALSE(toast_shown("Edited video saved"));
    EXPECT_FALSE(toast_shown("Couldn't export the video"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    EXPECT_EQ(entries(*home / "Videos"), before);
}

TEST_F(VideoEditorProgram, AFileOrLinkPlantedAtTheDestinationDuringTheRunStaysAndTheExportFails) {
    auto clip = *home / "Videos" / "clip.mp4";
    std::uint32_t session = 0;
    Window* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_movie(clip, session, editor));
    // Where a planted link points: outside the folders an export may write to.
    auto target = *home / "kept.txt";
    std::ofstream(target) << "kept";

    struct Row {
        std::string name;
        bool link;
    };
    for (const auto& row : {Row{"planted link.mp4", true}, Row{"planted file.mp4", false}}) {
        SCOPED_TRACE(row.name);
        auto destination = *home / "Videos" / row.name;
        auto before = entries(*home / "Videos");
        {
            HeldExport held(app(), *tasks);
            ASSERT_NO_FATAL_FAILURE(begin_held_export(held, *editor, session, destination));
            // Planted after the route checked the name, before the run writes.
            if (row.link)
                fs::create_symlink(target, destination);
            else
                std::ofstream(destination) << "planted";
        }
        before.insert(row.name);
        EXPECT_EQ(harness->run(*editor, "return await window.posts;"), json({{"ok", {202}}}));
        ASSERT_TRUE(export_ended());
        EXPECT_EQ(video().snapshot().phase, VideoExportPhase::Failed);
        EXPECT_TRUE(pump_until([] { return toast_shown("Couldn't export the video"); }, kPatience));
        if (row.link) {
            EXPECT_TRUE(fs::is_symlink(destination));
            EXPECT_EQ(fs::read_symlink(destination), target);
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
            std::ifstream planted(destination);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "planted");
        }
        std::ifstream kept(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
        // No work file is left beside it.
        EXPECT_TRUE(pump_until([&] { return entries(*home / "Videos") == before; }, kPatience));
    }
}

TEST_F(VideoEditorProgram, ASealedProjectOpensAndASecondOpenWhileItLoadsJoinsThatLoad) {
    auto project = *home / "Videos" / "take.movo";
    ASSERT_NO_FATAL_FAILURE(make_project(project));

    auto before = video_editor::session_view(app()).revision;
    {
        // The loading step waits for the held pool: the project is still loading.
        BlockingPoolHold hold(*tasks, kBlockingThreads);
        ASSERT_TRUE(hold.holding());
        ASSERT_NO_FATAL_FAILURE(begin_loading(project, before));
        ASSERT_TRUE(std::holds_alternative<video_editor::phase::Loading>(
            video_editor::session_view(app()).phase));
        // The same project again, spelled another way: the page is not asked to leave.
        open(project.parent_path().string() + "//take.movo");
        auto* editors = shell::work_windows::editors(app());
        ASSERT_NE(editors, nullptr);
        EXPECT_FALSE(editors->leave_request(video_editor::kLabel));
    }
    ASSERT_TRUE(pump_until([&] { return ready_after(before); }, kPatience))
        << json::parse(pimo_capture_core::json::write(video_editor::session_view(app())).value());
    auto opened = video_editor::session_view(app());
    EXPECT_EQ(opened.revision, before + 2) << "loaded once: loading, then ready";
    const auto& ready = std::get<video_editor::phase::Ready>(opened.phase);
    EXPECT_EQ(ready.session.name, "take");
    EXPECT_NEAR(ready.session.video.duration_ms, 10000, 200);
    EXPECT_TRUE(ready.session.recording_layers.has_value());
    Window* editor = app().window(std::string(video_editor::kLabel));
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(gtk_window_get_title(editor->native_handle()), "take \u2013 Pimo Capture");
}

TEST_F(VideoEditorProgram, QuittingWhileAnExportRunsWaitsForItsWholeFile) {
    auto clip = *home / "Videos" / "clip.mp4";
    std::uint32_t session = 0;
    Window* editor = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_movie(clip, session, editor));

    auto destination = *home / "Videos" / "clip edited.mp4";
    {
        HeldExport held(app(), *tasks);
        ASSERT_NO_FATAL_FAILURE(begin_held_export(held, *editor, session, destination));

        // The tray's Quit; the page would agree to leave, agreed here so that the test does not
        // depend on its timing.
        shell::shutdown::request_quit(app(), shell::shutdown::QuitReason::Quit);
        auto* editors = shell::work_windows::editors(app());
        ASSERT_NE(editors, nullptr);
        auto finalizing = [] {
            return shell::shutdown::gate(app()).stage() == shell::shutdown::Stage::Finalizing;
        };
        ASSERT_TRUE(
            pump_until([&] { return editors->leave_request(video_editor::kLabel) || finalizing(); },
                       kPatience));
        if (auto request = editors->leave_request(video_editor::kLabel))
            editors->complete_leave(video_editor::kLabel, request->request, true);
        ASSERT_TRUE(pump_until(finalizing, kPatience));
        EXPECT_FALSE(app().exit_code());
    }
    ASSERT_TRUE(pump_until([] { return app().exit_code() == 0; }, kPatience));
    auto finished = video().snapshot();
    ASSERT_EQ(finished.phase, VideoExportPhase::Completed) << finished.error.value_or("");
    ASSERT_TRUE(fs::is_regular_file(destination));
    EXPECT_NO_FATAL_FAILURE(expect_seconds(destination, 4.0));
}

TEST_F(VideoEditorProgram, AnotherDocumentOpenedWhileTheFirstLoadsIsTheOnlyOneOpened) {
    auto project = *home / "Videos" / "take.movo";
    ASSERT_NO_FATAL_FAILURE(make_project(project));
    auto clip = *home / "Videos" / "clip.mp4";
    ASSERT_NO_FATAL_FAILURE(make_movie(clip));

    auto before = video_editor::session_view(app()).revision;
    {
        // The project's loading step waits for the held pool.
        BlockingPoolHold hold(*tasks, kBlockingThreads);
        ASSERT_TRUE(hold.holding());
        ASSERT_NO_FATAL_FAILURE(begin_loading(project, before));
        open(clip);
        auto* editors = shell::work_windows::editors(app());
        ASSERT_NE(editors, nullptr);
        // The page would agree; agreed here so that the test does not depend on its timing.
        if (auto request = editors->leave_request(video_editor::kLabel))
            editors->complete_leave(video_editor::kLabel, request->request, true);
        ASSERT_TRUE(pump_until(
            [&] { return video_editor::session_view(app()).revision == before + 2; }, kPatience));
    }
    ASSERT_TRUE(pump_until([&] { return ready_after(before); }, kPatience))
        << json::parse(pimo_capture_core::json::write(video_editor::session_view(app())).value());
    // Every loading step has ended, and what each handed the main loop has run: the project's
    // came to nothing.
    {
        BlockingPoolHold after(*tasks, kBlockingThreads);
        ASSERT_TRUE(after.holding());
    }
    ASSERT_TRUE(main_loop_settled());
    auto opened = video_editor::session_view(app());
    EXPECT_EQ(opened.revision, before + 3) << "the project loading, the movie loading, then ready";
    const auto* ready = std::get_if<video_editor::phase::Ready>(&opened.phase);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->session.name, "clip.mp4");
    ASSERT_TRUE(video().session());
    EXPECT_EQ(video().session()->source, clip);
    Window* editor = app().window(std::string(video_editor::kLabel));
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(gtk_window_get_title(editor->native_handle()), "clip \u2013 Pimo Capture");
}

TEST_F(VideoEditorProgram, OnceTheEditorsWindowIsClosedTheCaptureHotkeyStillShowsTheOverlay) {
    auto project = *home / "Videos" / "closed.movo";
    ASSERT_NO_FATAL_FAILURE(make_project(project));
    auto before = video_editor::session_view(app()).revision;
    open(project);
    ASSERT_TRUE(pump_until([&] { return ready_after(before); }, kPatience));
    Window* editor = editor_page();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(
        pump_until([&] { return gtk_window_is_active(editor->native_handle()); }, kPatience));

    // The window manager closes the focused editor, as its close button or Alt+F4 does.
    testing::XPerson person;
    ASSERT_TRUE(person.ready());
    person.close_window(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(editor->native_handle()))));
    ASSERT_TRUE(
        pump_until([] { return !app().window(std::string(video_editor::kLabel)); }, kPatience));

    // The saved capture chord opens a capture whose overlay takes the keyboard, and it stays.
    auto& capture = state().capture();
    person.chord({XK_Super_L, XK_Shift_L, XK_1});
    ASSERT_TRUE(pump_until([&] { return capture.active_session().has_value(); }, kPatience));
    const auto session = capture.active_session()->id;
    EXPECT_TRUE(pump_until([] { return testing::overlay_has_keyboard(app()); }, kPatience));
    EXPECT_TRUE(capture.is_active(session));
    EXPECT_FALSE(toast_shown("Couldn't start the capture"));
    EXPECT_TRUE(pump_until(
        [&] {
            person.chord({XK_Escape});
            return pump_until([&] { return !capture.active_session().has_value(); }, 2s);
        },
        kPatience));
}

}  // namespace
}  // namespace pimo_capture_lib
