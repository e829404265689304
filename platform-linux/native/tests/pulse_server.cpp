/*
 * Runs a private PulseAudio daemon as a child process and drives it with `pactl`. The constructor
 * points this process's environment at a scratch folder, spawns the server and waits until it
 * answers; the environment has to change first, because the server and later shell commands
 * inherit it. The module helpers go through `command`, so a failed `pactl` fails the test, and
 * they return the module number it printed. The destructor ends the server and reaps it.
 */
#include "platform-linux/native/tests/pulse_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace pimo_capture_native::testing_support {

using pimo_capture_project_storage::testing_support::run;

extern "C" char** environ;

PulseServer::PulseServer() {
    const auto runtime = directory_ / "run";
    std::filesystem::create_directories(runtime);
    // PulseAudio puts its socket at `pulse/native` under XDG_RUNTIME_DIR, so this address and the
    // runtime folder set below must agree.
    const std::string socket = (runtime / "pulse" / "native").string();
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // The server keeps its cookie and state under HOME: the scratch folder, not the user's.
    setenv("HOME", directory_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Staying in the foreground keeps the spawned pid the server's own, which the destructor
    // needs. `-n` skips the default script, so just the two modules named here are loaded.
    std::vector<std::string> arguments{"pulseaudio",
                                       "--daemonize=no",
                                       "--exit-idle-time=-1",
                                       "--log-level=error",
                                       "-n",
                                       "-L",
                                       "module-native-protocol-unix auth-anonymous=1",
                                       "-L",
                                       "module-null-sink sink_name=speakers"};
    // These pointers reach into `arguments`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Its output goes to a file of the scratch folder: a server outliving a crashed test must not
    // hold the test runner's pipe open.
    const std::string log = (directory_ / "pulseaudio.log").string();
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&output, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned =
        posix_spawnp(&server_, "pulseaudio", &output, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&output);
    if (spawned != 0) {
        ADD_FAILURE() << "pulseaudio did not start";
        return;
    }
    // Up to 100 tries with 50 ms between them, about five seconds besides the time `pactl` takes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (run("pactl info >/dev/null 2>&1").status == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "pulseaudio did not answer";
}

PulseServer::~PulseServer() {
    // A pid of -1 would make `kill` signal every process the user may signal.
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

namespace {

std::string loadModule(const PulseServer& server, const std::string& arguments) {
    std::string module = server.command("pactl load-module " + arguments);
    // `pactl` ends the number with a newline, which would split a later command line.
    while (!module.empty() && module.back() == '\n')
        module.pop_back();
    return module;
}

}  // namespace

std::string PulseServer::command(const std::string& line) const {
    const auto result = run(line);
    EXPECT_EQ(result.status, 0) << line << ": " << result.output;
    return result.output;
}

std::string PulseServer::addMicrophone(const std::string& name,
                                       const std::string& description) const {
    command("pactl load-module module-null-sink sink_name=" + name + "_feed");
    // For "mic" and "Desk Mic" the shell strips one level of quoting and the module receives
    // `source_properties='device.description="Desk Mic"'`, so a description may hold spaces.
    return loadModule(*this, "module-remap-source source_name=" + name + " master=" + name +
                                 "_feed.monitor \"source_properties=" + "'device.description=\\\"" +
                                 description + "\\\"'\"");
}

std::string PulseServer::addSineMicrophone(const std::string& name, int hertz) const {
    return loadModule(*this, "module-sine-source rate=48000 source_name=" + name +
                                 " frequency=" + std::to_string(hertz));
}

std::string PulseServer::playTone(const std::string& sink, int hertz) const {
    return loadModule(*this, "module-sine sink=" + sink + " frequency=" + std::to_string(hertz));
}

}  // namespace pimo_capture_native::testing_support
