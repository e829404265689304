// The real program under Xvfb with a session bus of the test's own: one resident instance that
// shows its launcher, second launches handed to it, links and files the desktop hands it through
// the entry it installs, and quitting through the gate on a signal.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Top-level windows of the display that are shown.
int shown_windows() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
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
    XCloseDisplay(display);
    return shown;
}

// Whether `count` windows come to be shown within a loaded machine's time.
bool comes_to_show(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (shown_windows() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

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
        folder_ = pimo_framework::testing::make_temp_folder("program");
        for (auto [variable, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_STATE_HOME", "state"}}) {
            std::filesystem::create_directories(folder_ / sub);
            setenv(variable, (folder_ / sub).c_str(), 1);
        }
        std::filesystem::create_directories(folder_ / "work");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    pimo_framework::testing::XServer display_;
    pimo_framework::testing::SessionBus bus_;
    std::filesystem::path folder_;
};

TEST_F(ProgramTest, OneResidentInstanceShowsItsLauncherAndTakesLaterLaunches) {
    Program first({}, folder_);
    ASSERT_TRUE(first.line("set-up finished"));
    // A launch with nothing to say shows the launcher.
    EXPECT_TRUE(comes_to_show(1));

    auto work = folder_ / "work";
    Program second({"--main", "clips/b.movo"}, work);
    EXPECT_EQ(second.exit_code(), 0);
    auto handed = first.line("a second launch:");
    ASSERT_TRUE(handed);
    EXPECT_NE(handed->find("--main " + (work / "clips/b.movo").string()), std::string::npos)
        << *handed;
    // The relative path opens in the second launch's folder: it is not there, so it cannot be read.
    EXPECT_TRUE(first.line("opening the project " + (work / "clips/b.movo").string()));
    // The toast that says so shows beside the launcher; it goes by itself.
    EXPECT_TRUE(comes_to_show(2));
    EXPECT_TRUE(comes_to_show(1));

    Program link({"app.pimo.capture://signin?code=1"}, work);
    EXPECT_EQ(link.exit_code(), 0);
    // The link is noted, never its one-time code.
    EXPECT_TRUE(first.line("link received"));

    Program file({"file:///tmp/not-here.movo"}, work);
    EXPECT_EQ(file.exit_code(), 0);
    EXPECT_TRUE(first.line("opening the project /tmp/not-here.movo"));
    EXPECT_TRUE(comes_to_show(2));
    EXPECT_TRUE(comes_to_show(1));

    first.signal(SIGTERM);
    EXPECT_EQ(first.exit_code(), 0);
    for (const auto& line : first.all_lines())
        EXPECT_EQ(line.find("code=1"), std::string::npos) << line;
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
    EXPECT_EQ(desktop_open(broken.string(), work), 0);
    auto failed = first.line("could not open the project " + broken.string());
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("invalid ZIP archive"), std::string::npos) << *failed;
    EXPECT_TRUE(comes_to_show(2));
    EXPECT_TRUE(comes_to_show(1));

    // A picture opened with it is no project: the person is told.
    auto picture = work / "Shot.png";
    std::ofstream(picture) << "\x89PNG";
    Program opened({"file://" + picture.string()}, work);
    EXPECT_EQ(opened.exit_code(), 0);
    EXPECT_TRUE(first.line("cannot open " + picture.string() + ": it is not a Pimo project"));
    EXPECT_TRUE(comes_to_show(2));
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

}  // namespace
}  // namespace pimo_capture_lib
