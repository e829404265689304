#include "framework/tests/support/services.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace pimo_framework::testing {

ReportingProcess::ReportingProcess(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Closing the read end first keeps it from being the 3 that the write end becomes.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
    std::vector<char*> args;
    for (auto& each : argv)
        args.push_back(each.data());
    args.push_back(nullptr);
    int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (failed != 0) {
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
    : process_({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}),
      display_(":" + process_.report()) {
    setenv("DISPLAY", display_.c_str(), 1);
}

SessionBus::SessionBus()
    : process_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), 1);
}

}  // namespace pimo_framework::testing
