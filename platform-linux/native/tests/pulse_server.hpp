// A PulseAudio server of the test's own: a private runtime folder, the native protocol and a null
// sink "speakers" as the default output. The test process's libpulse clients reach it through
// PULSE_SERVER; pactl started by `command` does too.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native::testing_support {

class PulseServer {
  public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Runs a shell command with the server as its sound server; answers its output, failing the
    // test when the command fails.
    std::string command(const std::string& line) const;
    // A microphone `name` described as `description`: a source remapped over a null sink's
    // monitor (a monitor itself is no microphone), fed through the sink `name`_feed; answers the
    // module to unload.
    std::string addMicrophone(const std::string& name, const std::string& description) const;
    // A microphone `name` that hears a sine of `hertz` at half scale; answers the
    // module to unload.
    std::string addSineMicrophone(const std::string& name, int hertz) const;
    // Plays a sine of `hertz` at half scale into the sink `sink`, as an application would;
    // answers the module to unload.
    std::string playTone(const std::string& sink, int hertz) const;
    const std::filesystem::path& directory() const { return directory_.path(); }

  private:
    pimo_capture_project_storage::testing_support::TempDir directory_;
    pid_t server_ = -1;
};

}  // namespace pimo_capture_native::testing_support
