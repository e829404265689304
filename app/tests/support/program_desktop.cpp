/*
 * Builds a private desktop, session bus and home folder around a program that runs in the test's
 * own process, then plays the person in front of it. The constructor works from the outside in and
 * starts the application last; the destructor stops the runtime, takes the layers down in reverse
 * and waits for leftover child processes before deleting the home folder. Input comes over a
 * separate X connection. Its steps flush their requests and then pump the application's loop, so
 * one step's effects can arrive before the next.
 */
#include "app/tests/support/program_desktop.hpp"

#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/src/shell/managed.hpp"
#include "app/tests/support/whole_program.hpp"
#include "framework/tests/support/gui_session.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pimo_capture_lib::testing {
namespace {

// The processes this one started that still run (a zombie has ended).
std::set<pid_t> running_children() {
    std::set<pid_t> running;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (name) state ppid …: the name may hold spaces, so read after its last ')'.
        const auto close = line.rfind(')');
        // In "42 (a b) S 7" the last ')' is at index 7, the state at 9 and the parent's pid at 11.
        if (close == std::string::npos || close + 4 >= line.size())
            continue;
        if (line[close + 2] != 'Z' && std::atol(line.c_str() + close + 4) == getpid())
            running.insert(pid_t(std::atol(line.c_str())));
    }
    return running;
}

}  // namespace

ProgramOnDesktop::ProgramOnDesktop(
    std::string_view name, bool launches, shell::tasks::Options options,
    const std::function<void(const std::filesystem::path& home)>& prepare) {
    // GTK reads these when it initialises, so they are set before anything here can start it. The
    // memory backend keeps settings out of the user's own.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Taken before the desktop and bus start, so that any children they add are waited for at the
    // end too.
    children_before_ = running_children();
    desktop_ = std::make_unique<pimo_capture_platform_linux::testing::XDesktop>();
    bus_ = std::make_unique<pimo_framework::testing::SessionBus>();
    // The program's settings, documents, captures and log go to folders of this run.
    home_folder_ = std::make_unique<pimo_framework::testing::TempFolder>(name);
    home_ = home_folder_->path();
    pimo_framework::testing::use_home(home_);
    if (prepare)
        prepare(home_);
    auto runtime = std::make_shared<shell::tasks::TaskRuntime>(options);
    // Not an owner: the runtime moves into the harness options on the next line, so this pointer
    // is good only while the application's managed state keeps it.
    tasks_ = runtime.get();
    harness_ = std::make_unique<PageHarness>(whole_program(std::move(runtime), launches));
}

ProgramOnDesktop::~ProgramOnDesktop() {
    // Has to precede `forget`, which may release the runtime `tasks_` points at.
    tasks_->cancel_blocking();
    shell::managed::forget(harness_->application());
    harness_.reset();
    bus_.reset();
    desktop_.reset();
    // Web processes and the like may still be ending; one that wrote into the home after it went
    // would leave it behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto started_here = [this] {
        return std::ranges::any_of(running_children(),
                                   [this](pid_t pid) { return !children_before_.contains(pid); });
    };
    // After ten seconds the folder is removed even if a child still runs.
    while (started_here() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    home_folder_.reset();
}

// Connects to the display named by DISPLAY; on failure the pointer is null, so check `ready()`
// before any other call.
XPerson::XPerson() : display_(XOpenDisplay(nullptr)) {}

XPerson::~XPerson() {
    if (display_)
        XCloseDisplay(display_);
}

void XPerson::move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    settle();
}

void XPerson::button(bool press) {
    XTestFakeButtonEvent(display_, 1, press, CurrentTime);
    settle();
}

void XPerson::click(int x, int y, int times) {
    move(x, y);
    // Each press and release settles for 30 ms, so two clicks come close enough together for a
    // double click.
    for (int i = 0; i < times; ++i) {
        button(true);
        button(false);
    }
}

void XPerson::drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    button(true);
    // Multiplying before dividing makes the last step land exactly on the end: from 100 to 150 the
    // first stop is 106, the eighth 150.
    for (int step = 1; step <= 8; ++step)
        move(x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8);
    button(false);
}

void XPerson::chord(const std::vector<unsigned long>& keys) {
    for (auto key : keys)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
    settle();
}

void XPerson::type(std::string_view text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char character : text) {
        // Latin-1 key symbols are the characters themselves.
        const auto symbol = static_cast<KeySym>(static_cast<unsigned char>(character));
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        // For 'A' the key's unshifted symbol is 'a', which differs, so Shift is held around the
        // key.
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        XSync(display_, False);
        pimo_framework::testing::pump_for(std::chrono::milliseconds(10));
    }
}

bool overlay_has_keyboard(pimo_framework::application::Application& app) {
    for (auto* window : app.windows())
        if (window->label().starts_with("overlay-") && window->native_handle() &&
            gtk_window_is_active(window->native_handle()))
            return true;
    return false;
}

void XPerson::close_window(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager: the window manager does not second-guess it
    // Sent to the root window with these masks, the request reaches the window manager; the window
    // to close is named only inside the event.
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    settle();
}

void XPerson::settle() {
    // The server must have handled the input before the loop is pumped, or the pump could end with
    // nothing to see.
    XSync(display_, False);
    pimo_framework::testing::pump_for(std::chrono::milliseconds(30));
}

}  // namespace pimo_capture_lib::testing
