#include "framework/tests/support/services.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pimo_framework::testing {

TempFolder::TempFolder(std::string_view prefix) {
    auto pattern = (std::filesystem::path(::testing::TempDir()) / prefix).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // A test may leave read-only folders behind; they must not keep the rest.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // A process of the test that is still ending may write into it meanwhile: try again until
    // it is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::remove_all(path_, ignored) == static_cast<std::uintmax_t>(-1) ||
           std::filesystem::exists(path_, ignored)) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void use_home(const std::filesystem::path& home) {
    setenv("HOME", home.c_str(), 1);
    for (auto [variable, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                    {"XDG_DATA_HOME", ".local/share"},
                                    {"XDG_CACHE_HOME", ".cache"},
                                    {"XDG_STATE_HOME", ".local/state"}}) {
        std::filesystem::create_directories(home / folder);
        setenv(variable, (home / folder).c_str(), 1);
    }
    // Without one, a sound client makes its runtime folder in the temporary folder, where it
    // outlives the test; the desktop's own would reach the person's sound server.
    const auto runtime = home / ".runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

ReportingProcess::ReportingProcess(std::vector<std::string> argv) {
    std::string program;
    for (auto folders = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
         !folders.empty();) {
        auto colon = folders.find(':');
        auto candidate = folders.substr(0, colon) + "/" + argv[0];
        folders = colon == std::string::npos ? "" : folders.substr(colon + 1);
        if (access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    if (program.empty())
        throw std::runtime_error(argv[0] + " is not installed");
    std::vector<char*> args;
    for (auto& each : argv)
        args.push_back(each.data());
    args.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The service ends with the test, even when the test crashes; SIGTERM lets it remove its
        // sockets and lock files on the way out.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipe_fds[0]);
        if (pipe_fds[1] != 3) {
            dup2(pipe_fds[1], 3);
            close(pipe_fds[1]);
        }
        execv(program.c_str(), args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    if (pid_ < 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (report_.empty() || report_.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{pipe_fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        auto got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        report_.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    if (report_.empty() || report_.back() != '\n') {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(argv[0] + " did not report readiness");
    }
    report_.pop_back();
}

ReportingProcess::~ReportingProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

XServer::XServer()
    // No reset when the last client leaves: the cases of a program connect one after another,
    // and one that connects while the server resets is refused.
    : process_({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
                "1024x768x24"}),
      display_(":" + process_.report()) {
    starting_.release();
    setenv("DISPLAY", display_.c_str(), 1);
}

namespace {

constexpr std::string_view kPrivateBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus() {
    auto config = folder_ / "bus.conf";
    std::string text(kPrivateBusConfig);
    text.replace(text.find("@FOLDER@"), 8, folder_.path().string());
    std::ofstream(config) << text;
    process_ = std::make_unique<ReportingProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--nopidfile", "--print-address=3"});
    setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), 1);
}

}  // namespace pimo_framework::testing
