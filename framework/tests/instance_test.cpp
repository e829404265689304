// Single instance over a session bus of the test's own, with real processes of a small probe
// application (support/instance_probe.cpp).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tests/support/line_process.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework {
namespace {

// One run of the probe: its output lines as they come, and its exit status.
// The probe program, reading its standard output.
class Probe {
  public:
    Probe(std::vector<std::string> arguments, const std::filesystem::path& folder)
        : process_(with_program(std::move(arguments)), folder, false) {}

    // Waits for a line that starts with `prefix`; answers it, or none after 30 s.
    std::optional<std::string> line(std::string_view prefix) {
        return process_.line([&](std::string_view line) { return line.starts_with(prefix); },
                             std::chrono::seconds(30));
    }

    // The exit code once the probe has ended (within 30 s).
    std::optional<int> exit_code() { return process_.exit_code(std::chrono::seconds(30)); }

    const std::vector<std::string>& lines() const { return process_.lines(); }

  private:
    static std::vector<std::string> with_program(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), PIMO_INSTANCE_PROBE);
        return arguments;
    }

    pimo_test_support::LineProcess process_;
};

class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GDK_BACKEND", "x11", 1);
        std::filesystem::create_directories(folder_ / "work");
    }

    testing::XServer display_;
    testing::TempFolder scratch_{"instance"};
    const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(InstanceTest, ASecondLaunchHandsOverItsCommandLineFolderFilesAndLinks) {
    testing::SessionBus bus;
    Probe first({"file:///tmp/opened%20first.movo"}, folder_);
    // Files of the first launch arrive before the set-up, so they wait for Ready.
    EXPECT_EQ(first.line(""), "opened /tmp/opened first.movo");
    EXPECT_EQ(first.line("setup"), "setup " PIMO_INSTANCE_PROBE);
    ASSERT_EQ(first.line("ready"), "ready");

    auto work = folder_ / "work";
    Probe second({"--main", "clips/b.movo", "app.pimo.instanceprobe://auth/callback?code=1",
                  "https://example.com/x", "file:///tmp/c.movo"},
                 work);
    EXPECT_EQ(second.exit_code(), 0);
    EXPECT_EQ(first.line("opened"), "opened /tmp/c.movo");
    EXPECT_EQ(first.line("links"), R"(links ["app.pimo.instanceprobe://auth/callback?code=1"])");
    EXPECT_EQ(first.line("second"), "second " PIMO_INSTANCE_PROBE " --main " +
                                        (work / "clips/b.movo").string() +
                                        " https://example.com/x in " + work.string());

    // A launch that only opens a file says nothing more.
    Probe third({"file:///tmp/d.movo"}, work);
    EXPECT_EQ(third.exit_code(), 0);
    EXPECT_EQ(first.line("opened"), "opened /tmp/d.movo");

    Probe quit({"--quit"}, folder_);
    EXPECT_EQ(quit.exit_code(), 0);
    EXPECT_EQ(first.exit_code(), 0);
    for (const auto& line : first.lines())
        EXPECT_FALSE(line.starts_with("second " PIMO_INSTANCE_PROBE " in")) << line;
    EXPECT_TRUE(second.lines().empty());
}

// Arguments are bytes from outside: a link that is not UTF-8 text is refused on its own, in the
// first launch and in later ones, and the running instance goes on.
TEST_F(InstanceTest, ALinkThatIsNotUtf8IsRefusedAndTheInstanceGoesOn) {
    testing::SessionBus bus;
    const std::string bad = "app.pimo.instanceprobe://auth/callback?code=\xff\xfe";
    Probe first({bad, "app.pimo.instanceprobe://first"}, folder_);
    EXPECT_EQ(first.line("links"), R"(links ["app.pimo.instanceprobe://first"])");

    Probe only_bad({bad}, folder_);
    EXPECT_EQ(only_bad.exit_code(), 0);
    Probe mixed({"app.pimo.instanceprobe://third", bad, "/tmp/\xff.movo"}, folder_);
    EXPECT_EQ(mixed.exit_code(), 0);
    EXPECT_EQ(first.line("links"), R"(links ["app.pimo.instanceprobe://third"])");
    EXPECT_EQ(first.line("second"),
              "second " PIMO_INSTANCE_PROBE " /tmp/\xff.movo in " + folder_.string());

    Probe quit({"--quit"}, folder_);
    EXPECT_EQ(quit.exit_code(), 0);
    EXPECT_EQ(first.exit_code(), 0);
}

TEST_F(InstanceTest, WithoutASessionBusEveryLaunchRunsOnItsOwn) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pimo-test-bus", 1);
    Probe first({"--quit"}, folder_);
    Probe second({}, folder_);
    for (auto* each : {&first, &second}) {
        EXPECT_TRUE(
            each->line("")->ends_with("no session bus: this launch runs as its own instance"));
        EXPECT_EQ(each->line("ready"), "ready");
    }
}

TEST_F(InstanceTest, ARestartStartsTheProgramAgainAsTheRunningInstance) {
    testing::SessionBus bus;
    setenv("PROBE_RESTART", "1", 1);
    Probe first({"--main"}, folder_);
    ASSERT_EQ(first.line("ready"), "ready");
    EXPECT_EQ(first.line("setup"), "setup " PIMO_INSTANCE_PROBE " --main");
    ASSERT_EQ(first.line("ready"), "ready");
    unsetenv("PROBE_RESTART");

    Probe quit({"--quit"}, folder_);
    EXPECT_EQ(quit.exit_code(), 0);
    EXPECT_EQ(first.line("second"), "second " PIMO_INSTANCE_PROBE " --quit in " + folder_.string());
    EXPECT_EQ(first.exit_code(), 0);
}

}  // namespace
}  // namespace pimo_framework
