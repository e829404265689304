// An X desktop of the test's own, for the native module's tests and benchmarks: Xvfb on a free
// display with two RandR monitors and openbox, and windows of a second X client (another
// process) with known colours and titles. No Xlib types here: Xlib's macros clash with
// GoogleTest's names.
#pragma once

#include "framework/tests/support/xvfb_start_lock.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header for its macros

namespace pimo_capture_platform_linux::testing {

// A child process of the test, ended with SIGTERM when this goes (and killed when the test
// process dies first).
class Child {
  public:
    // Starts `argv` (a path, or a name looked up in PATH). With `reportsReady`, waits up to 20 s
    // for the line the child writes on file descriptor 3 once it is ready.
    Child(std::vector<std::string> argv, bool reportsReady);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The line without its newline.
    const std::string& report() const { return report_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string report_;
};

// A monitor to define: `name`, the pixel rectangle, and whether it stands on the server's one
// output ("screen") or on none.
struct TestMonitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool onOutput = false;
};

struct XDesktopOptions {
    int width = 3200;
    int height = 1200;
    // L: 1920 × 1080 on the output, R: 1280 × 1024 to its right without one.
    std::vector<TestMonitor> monitors{{"L", 0, 0, 1920, 1080, true},
                                      {"R", 1920, 0, 1280, 1024, false}};
    bool windowManager = true;
};

// Xvfb started with -displayfd (a free display, so tests run side by side) and -noreset, the
// monitors defined, and openbox running undecorated windows without a border. Sets DISPLAY for
// the process while it lives.
class XDesktop {
  public:
    explicit XDesktop(XDesktopOptions options = {});
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    const std::string& display() const { return display_; }
    // The X server's process, for tests that stop it.
    pid_t serverPid() const { return server_.pid(); }
    // The window manager's process, for tests that hold it back; -1 without one.
    pid_t windowManagerPid() const { return windowManager_ ? windowManager_->pid() : -1; }

    // Returns once the window manager has handled what came before the call. The server hands a
    // closed client's ids to the next one, so a new client's window could take the id of a
    // window the manager still unmanages, and be moved and mapped in its place.
    void settle();
    // The desktop this process runs, if any.
    static XDesktop* running();

  private:
    pimo_test_support::XvfbStartLock starting_;
    Child server_;
    std::string display_;
    std::string configFolder_;
    std::unique_ptr<Child> windowManager_;
    // The set-up's connection, open while the desktop lives: closed, its client id and the ids
    // of its windows would go to the test's next connection, and the window manager may still act
    // on the probe window's id after that.
    ::_XDisplay* setup_ = nullptr;
};

// One window of the second client, placed at (x, y) in root pixels and filled with `rgb`
// (0xRRGGBB).
struct TestWindow {
    TestWindow(int x, int y, int width, int height, std::uint32_t rgb, std::string title)
        : x(x), y(y), width(width), height(height), rgb(rgb), title(std::move(title)) {}

    // With the window manager's decorations (the others have none, and no border).
    TestWindow withFrame() const {
        auto copy = *this;
        copy.decorated = true;
        return copy;
    }
    // An override-redirect window (a menu or tooltip): never managed by the window manager.
    TestWindow unmanaged() const {
        auto copy = *this;
        copy.overrideRedirect = true;
        return copy;
    }
    // `_NET_WM_WINDOW_TYPE`: "dialog", "utility", ...
    TestWindow ofType(std::string name) const {
        auto copy = *this;
        copy.type = std::move(name);
        return copy;
    }
    TestWindow ofClass(std::string name) const {
        auto copy = *this;
        copy.wmClass = std::move(name);
        return copy;
    }

    int x;
    int y;
    int width;
    int height;
    std::uint32_t rgb;
    std::string title;
    std::string wmClass = "Tester";
    bool decorated = false;
    bool overrideRedirect = false;
    std::string type;  // none set when empty
};

// A second X client, another process, showing `windows` in order (the last one on top). The
// constructor returns once every window is mapped and, with a window manager, managed.
class WindowClient {
  public:
    explicit WindowClient(const std::vector<TestWindow>& windows);

    // The window ids, in the order given.
    const std::vector<std::uint32_t>& ids() const { return ids_; }
    pid_t pid() const { return process_.pid(); }

  private:
    Child process_;
    std::vector<std::uint32_t> ids_;
};

}  // namespace pimo_capture_platform_linux::testing
