// Real services that desktop tests start for themselves: an Xvfb display and a private D-Bus
// session bus. Each sets its environment variable for the process while it lives.
#pragma once

#include "framework/tests/support/xvfb_start_lock.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_framework::testing {

// A new empty folder under the test temporary folder, named `<prefix>-XXXXXX` so that tests
// running side by side never share one; it goes, with all in it, when the object does.
class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// HOME, the XDG base folders and the runtime folder under `home`, made where missing.
void use_home(const std::filesystem::path& home);

// A child process that reports one line on file descriptor 3 once it is ready.
class ReportingProcess {
  public:
    ReportingProcess(std::vector<std::string> argv);
    ~ReportingProcess();
    ReportingProcess(const ReportingProcess&) = delete;
    ReportingProcess& operator=(const ReportingProcess&) = delete;

    const std::string& report() const { return report_; }

  private:
    pid_t pid_ = -1;
    std::string report_;
};

class XServer {
  public:
    XServer();
    const std::string& display() const { return display_; }

  private:
    pimo_test_support::XvfbStartLock starting_;
    ReportingProcess process_;
    std::string display_;
};

// A bus that activates no service: what a test needs on it, the test starts itself. With the
// system's service files, a library on the bus could start the desktop's portals, whose document
// store mounts a FUSE folder inside the test's runtime folder and outlives the test.
class SessionBus {
  public:
    SessionBus();
    const std::string& address() const { return process_->report(); }
    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    // The daemon's socket lives in this folder, removed after the daemon has ended.
    TempFolder folder_{"pimo-bus"};
    std::unique_ptr<ReportingProcess> process_;
};

}  // namespace pimo_framework::testing
