// The real program under Xvfb with a session bus of the test's own: one resident instance that
// shows its launcher, second launches handed to it, links and files the desktop hands it through
// the entry it installs, and quitting through the gate on a signal.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "framework/tests/support/line_process.hpp"
#include "framework/tests/support/services.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>

namespace pimo_capture_lib {
namespace {

using namespace std::chrono_literals;

// One run of pimo-capture: its output (standard output and error) line by line, and its end.
class Program {
  public:
    Program(std::vector<std::string> arguments, const std::filesystem::path& folder)
        : process_(with_program(std::move(arguments)), folder, true) {}

    void signal(int number) { process_.signal(number); }

    // Waits for a line holding `text`; answers it, or none after 60 s (or at the end).
    std::optional<std::string> line(std::string_view text) {
        return process_.line(
            [&](std::string_view line) { return line.find(text) != std::string_view::npos; }, 60s);
    }

    // Waits until a line holding each of `texts` has come, in any order; false after 60 s.
    bool lines(std::vector<std::string> texts) {
        while (!texts.empty()) {
            auto found = process_.line(
                [&](std::string_view line) {
                    return std::ranges::any_of(texts, [&](const std::string& text) {
                        return line.find(text) != std::string_view::npos;
                    });
                },
                60s);
            if (!found)
                return false;
            std::erase_if(texts, [&](const std::string& text) {
                return found->find(text) != std::string::npos;
            });
        }
        return true;
    }

    // Every line until the program ends.
    const std::vector<std::string>& all_lines() { return process_.all_lines(60s); }

    // The exit code once the program has ended (within 60 s).
    std::optional<int> exit_code() { return process_.exit_code(60s); }

  private:
    static std::vector<std::string> with_program(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), PIMO_CAPTURE_PROGRAM);
        return arguments;
    }

    pimo_test_support::LineProcess process_;
};

// Top-level windows of the display that are shown, read over `display`.
int shown_windows(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int shown = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                ++shown;
        }
        XFree(children);
    }
    return shown;
}

// Whether `count` windows come to be shown within a loaded machine's time. One connection, read
// often: a toast is on screen for under two seconds, and a busy X server answers slowly.
bool comes_to_show(int count) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // A window may go between the tree's answer and the look at it: that error is no failure.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool shown = false;
    while (!(shown = shown_windows(display) == count) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    return shown;
}

// Watches the display for a toast: an unmanaged window that maps and then goes by itself. Made
// before whatever brings the toast, so that one that comes and goes while the test still waits
// for the program's log counts all the same on a loaded machine.
class ToastWatch {
  public:
    ToastWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ToastWatch() {
        if (display_)
            XCloseDisplay(display_);
    }
    ToastWatch(const ToastWatch&) = delete;
    ToastWatch& operator=(const ToastWatch&) = delete;

    // Whether a toast mapped and was taken away again within a loaded machine's time.
    bool came_and_went() {
        if (!display_)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<Window> toast;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && event.xmap.override_redirect && !toast)
                    toast = event.xmap.window;
                else if (event.type == UnmapNotify && toast && event.xunmap.window == *toast)
                    return true;
            }
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            poll(&readable, 1, 100);
        }
        return false;
    }

  private:
    Display* display_;
};

// A stand-in for the desktop's session manager on the test's bus, serving from a thread of its own:
// it registers clients and asks them, as GNOME's does, before the session ends.
class FakeSessionManager {
  public:
    FakeSessionManager() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return ready_; });
    }
    ~FakeSessionManager() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    bool wait_registered(std::chrono::milliseconds limit) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, limit, [this] { return !client_.empty(); });
    }

    // The session is about to end: the registered client is asked.
    void query_end() {
        std::string client;
        {
            std::lock_guard hold(lock_);
            client = client_;
        }
        g_dbus_connection_emit_signal(connection_, nullptr, client.c_str(),
                                      "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                                      g_variant_new("(u)", 0u), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

  private:
    static constexpr const char* kInterface =
        "<node><interface name='org.gnome.SessionManager'>"
        "<method name='RegisterClient'><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";

    static void called(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeSessionManager*>(self);
        if (std::string_view(method) != "RegisterClient") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
            return;
        }
        const char* path = "/org/gnome/SessionManager/Client1";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path));
        std::lock_guard hold(manager->lock_);
        manager->client_ = path;
        manager->changed_.notify_all();
    }

    void serve() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeSessionManager::called, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/gnome/SessionManager",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.gnome.SessionManager", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        {
            std::lock_guard hold(lock_);
            ready_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;  // the serving thread's
    GMainLoop* loop_ = nullptr;        // the serving thread's
    GDBusConnection* connection_ = nullptr;
    std::mutex lock_;  // guards ready_ and client_
    std::condition_variable changed_;
    bool ready_ = false;
    std::string client_;
};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GDK_BACKEND", "x11", 1);
        for (auto [variable, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_STATE_HOME", "state"}}) {
            std::filesystem::create_directories(folder_ / sub);
            setenv(variable, (folder_ / sub).c_str(), 1);
        }
        std::filesystem::create_directories(folder_ / "work");
    }

    pimo_framework::testing::XServer display_;
    pimo_framework::testing::SessionBus bus_;
    pimo_framework::testing::TempFolder scratch_{"program"};
    const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(ProgramTest, OneResidentInstanceShowsItsLauncherAndTakesLaterLaunches) {
    Program first({}, folder_);
    ASSERT_TRUE(first.line("set-up finished"));
    // A launch with nothing to say shows the launcher.
    EXPECT_TRUE(comes_to_show(1));

    auto work = folder_ / "work";
    ToastWatch unreadable_toast;
    Program second({"--main", "clips/b.movo"}, work);
    EXPECT_EQ(second.exit_code(), 0);
    auto handed = first.line("a second launch:");
    ASSERT_TRUE(handed);
    EXPECT_NE(handed->find("--main " + (work / "clips/b.movo").string()), std::string::npos)
        << *handed;
    // The relative path opens in the second launch's folder: it is not there, so it cannot be read.
    EXPECT_TRUE(first.line("opening the project " + (work / "clips/b.movo").string()));
    // The toast that says so shows beside the launcher; it goes by itself.
    EXPECT_TRUE(unreadable_toast.came_and_went());
    EXPECT_TRUE(comes_to_show(1));

    // Bytes that are not UTF-8 text: the link is refused, the path opened as the bytes it is,
    // and the running instance goes on.
    ToastWatch odd_toast;
    Program odd({"app.pimo.capture:/auth/callback?code=\xff\xfe", "/tmp/\xff-not-here.movo"}, work);
    EXPECT_EQ(odd.exit_code(), 0);
    EXPECT_TRUE(first.line("refused a link that is not UTF-8 text"));
    EXPECT_TRUE(first.line("could not open the project /tmp/\xff-not-here.movo"));
    EXPECT_TRUE(odd_toast.came_and_went());
    EXPECT_TRUE(comes_to_show(1));

    Program link({"app.pimo.capture://signin?code=1"}, work);
    EXPECT_EQ(link.exit_code(), 0);
    // The link is noted, never its one-time code.
    EXPECT_TRUE(first.line("link received"));

    ToastWatch missing_toast;
    Program file({"file:///tmp/not-here.movo"}, work);
    EXPECT_EQ(file.exit_code(), 0);
    EXPECT_TRUE(first.line("opening the project /tmp/not-here.movo"));
    EXPECT_TRUE(first.line("could not open the project /tmp/not-here.movo: No such file"));
    EXPECT_TRUE(missing_toast.came_and_went());
    EXPECT_TRUE(comes_to_show(1));

    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
    for (const auto& line : first.all_lines())
        EXPECT_EQ(line.find("code=1"), std::string::npos) << line;
}

// What the program keeps is read as a file or set aside, never waited on: FIFOs in place of the
// settings and of the Recent index let the start go on, and are set aside like invalid files.
TEST_F(ProgramTest, AFifoInPlaceOfAStoredFileIsSetAsideAndTheStartGoesOn) {
    const auto config = folder_ / "config/app.pimo.capture";
    const auto recent = folder_ / "data/app.pimo.capture/recent";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(recent);
    ASSERT_EQ(::mkfifo((config / "settings.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((recent / "index.json").c_str(), 0600), 0);

    Program first({}, folder_);
    EXPECT_TRUE(first.line((config / "settings.json").string() +
                           " is invalid (not a regular file); using defaults"));
    EXPECT_TRUE(first.line("cannot read recent captures: not a regular file"));
    ASSERT_TRUE(first.line("set-up finished"));
    EXPECT_TRUE(std::filesystem::is_fifo(config / "settings.invalid.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(recent / "index.json"));
    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
}

// A copy or a save interrupted before its rename left a temporary file in the save folder: the
// next start removes it once nothing has written it for a day, and nothing else.
TEST_F(ProgramTest, TheStartRemovesTheProgramsStaleTemporaryFilesFromTheSaveFolder) {
    const auto saves = folder_ / "saves";
    std::filesystem::create_directories(saves);
    std::filesystem::create_directories(folder_ / "config/app.pimo.capture");
    std::ofstream(folder_ / "config/app.pimo.capture/settings.json")
        << R"({"saveFolder": ")" << saves.string() << R"("})";
    const auto two_days_ago = std::chrono::system_clock::now() - std::chrono::hours(48);
    for (const char* name :
         {".pimo-capture-Old123.tmp", ".pimo-capture-New123.tmp", ".tmpOld123", "Screenshot.png"}) {
        std::ofstream(saves / name) << "x";
        if (std::string_view(name) != ".pimo-capture-New123.tmp")
            std::filesystem::last_write_time(saves / name,
                                             std::chrono::file_clock::from_sys(two_days_ago));
    }

    Program first({}, folder_);
    // The files go on the blocking pool, before or after the set-up has finished.
    ASSERT_TRUE(
        first.lines({"set-up finished", "removed 1 temporary files left in " + saves.string()}));
    EXPECT_FALSE(std::filesystem::exists(saves / ".pimo-capture-Old123.tmp"));
    for (const char* kept : {".pimo-capture-New123.tmp", ".tmpOld123", "Screenshot.png"})
        EXPECT_TRUE(std::filesystem::exists(saves / kept)) << kept;
    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
}

// What `gio open` (or, given, another opener) does with `target`, as a file manager or a browser
// does: its exit code.
std::optional<int> desktop_open(const std::string& target, const std::filesystem::path& folder,
                                std::vector<std::string> opener = {"/usr/bin/gio", "open"}) {
    opener.push_back(target);
    pimo_test_support::LineProcess open(std::move(opener), folder, true);
    return open.exit_code(60s);
}

TEST_F(ProgramTest, ItsDesktopEntryBringsLinksAndOpenedFilesBackToTheRunningProgram) {
    Program first({}, folder_);
    // Installed at start in a home that had none.
    ASSERT_TRUE(first.line(std::string("desktop entry installed for ") + PIMO_CAPTURE_PROGRAM));
    std::ifstream entry(folder_ / "data/applications/app.pimo.capture.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("MimeType=x-scheme-handler/app.pimo.capture;"), std::string::npos) << text;
    EXPECT_TRUE(
        std::filesystem::exists(folder_ / "data/icons/hicolor/256x256/apps/app.pimo.capture.png"));

    // A browser's sign-in callback: the running program takes it as one, though no sign-in
    // waits for it.
    auto work = folder_ / "work";
    EXPECT_EQ(desktop_open("app.pimo.capture:///auth/callback?code=c0de&state=st4te", work), 0);
    EXPECT_TRUE(first.line("link received"));
    EXPECT_TRUE(first.line("ignoring an unrelated sign-in callback"));
    // xdg-open without a desktop environment reads the entry itself.
    EXPECT_EQ(desktop_open("app.pimo.capture:///auth/callback?code=c0de&state=st4te", work,
                           {"/usr/bin/xdg-open"}),
              0);
    EXPECT_TRUE(first.line("ignoring an unrelated sign-in callback"));

    // A project file goes to it by its type; a damaged one says so, the reader's words logged.
    auto broken = work / "Broken.movo";
    std::ofstream(broken) << "not a project";
    ToastWatch damaged_toast;
    EXPECT_EQ(desktop_open(broken.string(), work), 0);
    auto failed = first.line("could not open the project " + broken.string());
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("invalid ZIP archive"), std::string::npos) << *failed;
    EXPECT_TRUE(damaged_toast.came_and_went());
    EXPECT_TRUE(comes_to_show(1));

    // A picture opened with it is no project: the person is told.
    auto picture = work / "Shot.png";
    std::ofstream(picture) << "\x89PNG";
    ToastWatch no_project_toast;
    Program opened({"file://" + picture.string()}, work);
    EXPECT_EQ(opened.exit_code(), 0);
    EXPECT_TRUE(first.line("cannot open " + picture.string() + ": it is not a Pimo project"));
    EXPECT_TRUE(no_project_toast.came_and_went());
    EXPECT_TRUE(comes_to_show(1));

    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
    for (const auto& line : first.all_lines())
        EXPECT_EQ(line.find("c0de"), std::string::npos) << line;
}

TEST_F(ProgramTest, TwoQuitRequestsRunOneQuit) {
    Program first({}, folder_);
    ASSERT_TRUE(first.line("set-up finished"));
    first.signal(SIGINT);
    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
    int quits = 0;
    for (const auto& line : first.all_lines())
        quits += line.find("quit requested") != std::string::npos &&
                 line.find("pimo_capture_lib::shutdown") != std::string::npos;
    EXPECT_EQ(quits, 1);
}

TEST_F(ProgramTest, TheEndOfTheSessionQuitsThroughTheGate) {
    FakeSessionManager manager;
    Program first({}, folder_);
    ASSERT_TRUE(first.line("set-up finished"));
    ASSERT_TRUE(manager.wait_registered(10s)) << "the program registers with the session manager";
    manager.query_end();
    EXPECT_TRUE(first.line("quit requested by the end of the session"));
    EXPECT_EQ(first.exit_code(), 0);
}

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Whether `path` comes to hold `text` within a loaded machine's time.
bool comes_to_hold(const std::filesystem::path& path, std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (read_text(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Each line reaches the log file as it is written, so a program killed outright leaves its last
// lines on disk; the native module's lines go there too.
TEST_F(ProgramTest, TheLogFileHoldsEachLineAsItIsWrittenTheNativeModulesToo) {
    const auto log = folder_ / "state" / "app.pimo.capture" / "logs" / "pimo-capture.log";
    {
        Program first({}, folder_);
        ASSERT_TRUE(first.line("set-up finished"));
        // The program is idle from here on: nothing else would make it write.
        EXPECT_TRUE(comes_to_hold(log, "set-up finished")) << read_text(log);
        first.signal(SIGKILL);
        EXPECT_EQ(first.exit_code(), std::nullopt) << "killed, not ended";
        EXPECT_NE(read_text(log).find("set-up finished"), std::string::npos);
    }
    Program again({}, folder_);
    ASSERT_TRUE(again.line("set-up finished"));
    again.signal(SIGINT);
    EXPECT_EQ(again.exit_code(), 0);
    EXPECT_NE(read_text(log).find("app.pimo.capture.lifecycle: quit requested by SIGINT"),
              std::string::npos)
        << read_text(log);
}

// A recording the program was killed in the middle of: the next start finishes it from what was
// written (its movie cut after its last whole fragment), saves it in "Videos", lists it in Recent
// and says so in a toast.
TEST_F(ProgramTest, TheNextStartRecoversARecordingThatWasKilled) {
    setenv("HOME", folder_.c_str(), 1);
    const auto data = folder_ / "data" / "app.pimo.capture";
    const auto staging = data / "recording-documents" / "captures" / "capture-k1lled" /
                         ".pimo-capture-recording-0F1E2D3C.movo";
    const auto movie = staging / "sources" / "0001" / "screen.mp4";
    std::filesystem::create_directories(movie.parent_path());
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "testsrc=size=320x240:rate=30:duration=3 -c:v libx264 -preset "
                           "ultrafast -pix_fmt yuv420p -g 30 -sc_threshold 0 -movflags "
                           "frag_keyframe+delay_moov+default_base_moof -f mp4 '" +
                           movie.string() + "'")
                              .c_str()),
              0);
    // Killed while the last fragment was being written.
    std::filesystem::resize_file(movie, std::filesystem::file_size(movie) - 500);

    ToastWatch toast;
    Program first({}, folder_);
    const auto recovered = folder_ / "Pictures" / "Pimo Capture" / "Videos" / "Recording.movo";
    EXPECT_TRUE(first.line("recovered an interrupted recording as " + recovered.string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(recovered));
    const bool listed = comes_to_hold(data / "recent" / "index.json", recovered.string());
    // The toast shows beside the launcher.
    const bool toasted = toast.came_and_went() && comes_to_show(1);
    EXPECT_FALSE(std::filesystem::exists(staging.parent_path()));
    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
    // The program's own account of a missed entry or toast says why.
    std::string said;
    if (!listed || !toasted)
        for (const auto& line : first.all_lines())
            said += line + "\n";
    EXPECT_TRUE(listed) << said;
    EXPECT_TRUE(toasted) << said;
}

}  // namespace
}  // namespace pimo_capture_lib
