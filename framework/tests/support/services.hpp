// Real services that desktop tests start for themselves: an Xvfb display and a private D-Bus
// session bus. Each sets its environment variable for the process while it lives.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_framework::testing {

// A new empty folder under the test temporary folder, named `<prefix>-XXXXXX`, so that tests
// running side by side never share one.
std::filesystem::path make_temp_folder(std::string_view prefix);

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

// Held while an Xvfb picks its display and until it is ready: servers that start side by side
// can otherwise leave one's listening socket with another's display, so a test's clients would
// reach another test's server. One lock file for every test program of the build.
class XvfbStartLock {
  public:
    XvfbStartLock();
    ~XvfbStartLock();
    XvfbStartLock(const XvfbStartLock&) = delete;
    XvfbStartLock& operator=(const XvfbStartLock&) = delete;
    void release();

  private:
    int fd_ = -1;
};

class XServer {
  public:
    XServer();
    const std::string& display() const { return display_; }

  private:
    XvfbStartLock starting_;
    ReportingProcess process_;
    std::string display_;
};

class SessionBus {
  public:
    SessionBus();
    const std::string& address() const { return process_.report(); }

  private:
    ReportingProcess process_;
};

}  // namespace pimo_framework::testing
