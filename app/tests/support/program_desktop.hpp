// The whole program in the test process on a desktop of the test's own (Xvfb with openbox and two
// monitors, a session bus, a home folder of this run), and a second X client that drives it as a
// person would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "app/src/shell/tasks.hpp"
#include "app/tests/support/page_harness.hpp"

// Xlib's display, declared as Xlib declares it so that tests may include Xlib after this header.
typedef struct _XDisplay Display;

namespace pimo_framework::testing {
class SessionBus;
class TempFolder;
}  // namespace pimo_framework::testing
namespace pimo_capture_platform_linux::testing {
class XDesktop;
}

namespace pimo_capture_lib::testing {

// Set up as start-up sets the program up, with every command served; taken down as the program
// ends: queued blocking work first, then the shell's state while the application lives, then the
// application, the bus, the desktop and the home folder.
class ProgramOnDesktop {
  public:
    // `name` names the home folder; with `launches`, a second launch reaches the program as
    // start-up delivers one. `prepare` puts what the program finds at start into the home folder.
    ProgramOnDesktop(std::string_view name, bool launches, shell::tasks::Options options = {},
                     const std::function<void(const std::filesystem::path& home)>& prepare = {});
    ~ProgramOnDesktop();
    ProgramOnDesktop(const ProgramOnDesktop&) = delete;
    ProgramOnDesktop& operator=(const ProgramOnDesktop&) = delete;

    PageHarness& harness() { return *harness_; }
    shell::tasks::TaskRuntime& tasks() { return *tasks_; }
    std::filesystem::path& home() { return home_; }

  private:
    std::unique_ptr<pimo_capture_platform_linux::testing::XDesktop> desktop_;
    std::unique_ptr<pimo_framework::testing::SessionBus> bus_;
    std::unique_ptr<pimo_framework::testing::TempFolder> home_folder_;
    // Processes that ran before this program's, which its end does not wait for.
    std::set<pid_t> children_before_;
    std::filesystem::path home_;
    shell::tasks::TaskRuntime* tasks_ = nullptr;
    std::unique_ptr<PageHarness> harness_;
};

// Whether an overlay of the open capture holds the keyboard: it has appeared to take the capture.
bool overlay_has_keyboard(pimo_framework::application::Application& app);

// A second X client that moves, clicks and types through XTest. Each step reaches the server and
// the application's loop sees what follows from it before the next.
class XPerson {
  public:
    XPerson();
    ~XPerson();
    XPerson(const XPerson&) = delete;
    XPerson& operator=(const XPerson&) = delete;

    bool ready() const { return display_ != nullptr; }

    void move(int x, int y);
    void button(bool press);
    void click(int x, int y, int times = 1);
    void drag(int x0, int y0, int x1, int y1);
    // Presses the keys (Xlib key symbols) in order and releases them in reverse.
    void chord(const std::vector<unsigned long>& keys);
    // Types the printable ASCII `text` as a quick typist does: a key every 10 ms or so.
    void type(std::string_view text);
    // Asks the window manager to close the top-level `window`, as its close button does.
    void close_window(unsigned long window);

  private:
    void settle();

    Display* display_;
};

}  // namespace pimo_capture_lib::testing
