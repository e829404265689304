/*
 * Starts an X server, defines monitors on it, optionally runs openbox there, and opens windows
 * from a separate client process. Each of these processes is a Child; the server and the client
 * report readiness as one line on file descriptor 3, which carries the display number or the
 * window ids. The desktop comes first, because it sets the DISPLAY that later processes inherit. A
 * WindowClient finds it through one shared pointer and lets the window manager catch up before its
 * own process starts. On teardown openbox ends before the server it is connected to.
 */
#include "platform-linux/tests/support/x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace pimo_capture_platform_linux::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 10 ms until `limit` has passed.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    return done();
}

// An empty TMPDIR counts as unset and gives /tmp. mkdtemp replaces the six X's inside `pattern`
// itself, so the same string then holds the created folder's path. The caller has to remove the
// folder.
std::string makeTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pimo-x-desktop-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

// Keeps the windows where the test puts them: no border on undecorated windows.
constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><keepBorder>no</keepBorder></theme>
  <desktops><number>2</number></desktops>
  <focus><focusNew>no</focusNew></focus>
</openbox_config>
)";

// Reads one item of the root window's _NET_SUPPORTING_WM_CHECK property. A missing property leaves
// a type other than XA_WINDOW, so it counts as not ready rather than as an error.
bool windowManagerReady(Display* display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool ready = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return ready;
}

// openbox names itself before it handles map requests, and one that comes in between is lost: a
// probe window is mapped (again) until openbox shows it.
bool windowManagerMaps(Display* display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    Window probe =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWEventMask, &attributes);
    bool mapped = false;
    for (int attempt = 0; attempt < 50 && !mapped; ++attempt) {
        // Mapping a window that is already mapped does nothing, so each attempt unmaps first to
        // send a fresh map request. With 50 attempts of 200 ms each, the probe gives up after
        // about 10 s.
        XUnmapWindow(display, probe);
        XMapWindow(display, probe);
        XSync(display, False);
        mapped = waitFor(
            [&] {
                XEvent event;
                return XCheckTypedWindowEvent(display, probe, MapNotify, &event) == True;
            },
            std::chrono::milliseconds(200));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return mapped;
}

void defineMonitors(Display* display, const std::vector<TestMonitor>& monitors) {
    Window root = DefaultRootWindow(display);
    RROutput output = None;
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    // Stops at the first connected output; `output` stays None when there is none.
    for (int i = 0; resources && i < resources->noutput && output == None; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info && info->connection == RR_Connected)
            output = resources->outputs[i];
        if (info)
            XRRFreeOutputInfo(info);
    }
    if (resources)
        XRRFreeScreenResources(resources);
    for (const auto& monitor : monitors) {
        XRRMonitorInfo* info = XRRAllocateMonitor(display, monitor.onOutput ? 1 : 0);
        info->name = XInternAtom(display, monitor.name.c_str(), False);
        info->x = monitor.x;
        info->y = monitor.y;
        info->width = monitor.width;
        info->height = monitor.height;
        // 96 dots per inch.
        info->mwidth = monitor.width * 254 / 960;
        // Multiplying before dividing keeps the precision in whole millimetres: 1920 pixels give
        // 1920 * 254 / 960 = 508 mm, and 1080 pixels give 285 mm with the fraction dropped.
        info->mheight = monitor.height * 254 / 960;
        if (monitor.onOutput)
            info->outputs[0] = output;
        XRRSetMonitor(display, root, info);
        XRRFreeMonitors(info);
    }
    XSync(display, False);
}

// Builds the argument that the test client's parse() takes apart, so the order of the fields must
// match there. A 300 × 200 window at (10, 20) in 0xff8800 titled "Hi" becomes
// "10,20,300,200,ff8800,0,0,-,Tester,Hi". The "-" stands for no type, and the class must not
// contain a comma; the title may, being last.
std::string encode(const TestWindow& window) {
    return fmt::format("{},{},{},{},{:06x},{},{},{},{},{}", window.x, window.y, window.width,
                       window.height, window.rgb, window.decorated ? 1 : 0,
                       window.overrideRedirect ? 1 : 0, window.type.empty() ? "-" : window.type,
                       window.wmClass, window.title);
}

}  // namespace

Child::Child(std::vector<std::string> argv, bool reportsReady) {
    // These pointers lead into the strings of `argv`, which must stay unchanged until execvp has
    // run. The null at the end is the terminator execvp needs.
    std::vector<char*> args;
    for (auto& each : argv)
        args.push_back(each.data());
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (reportsReady && pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (reportsReady) {
            close(pipeFds[0]);
            // If the pipe's write end already is descriptor 3, dup2 would change nothing and the
            // close after it would shut the only channel for the report.
            if (pipeFds[1] != 3) {
                dup2(pipeFds[1], 3);
                close(pipeFds[1]);
            }
        }
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves without running the exit handlers and
        // stream flushes copied from the test process.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies early ends the pipe, so read returns 0 at
    // once instead of the wait lasting the full 20 s.
    if (reportsReady)
        close(pipeFds[1]);
    if (pid_ < 0)
        throw std::runtime_error("could not start " + argv[0]);
    if (!reportsReady)
        return;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // The line may arrive in several pieces, so reading goes on until the text ends in a newline.
    // Each poll gets only the time left, which keeps the 20 s a limit for the whole wait.
    while (report_.empty() || report_.back() != '\n') {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{pipeFds[0], POLLIN, 0};
        if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[256];
        auto got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        report_.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    if (report_.empty() || report_.back() != '\n') {
        // The destructor does not run for an object whose constructor throws, so the child is
        // ended and reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error(argv[0] + " did not report readiness");
    }
    report_.pop_back();
}

// Blocks until the child has exited, so whatever is torn down next can count on the process being
// gone.
Child::~Child() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

namespace {
// Not owning. Set as the last step of the XDesktop constructor, so a desktop whose set-up failed
// is never found here, and cleared first in its destructor.
XDesktop* runningDesktop = nullptr;
}  // namespace

XDesktop::XDesktop(XDesktopOptions options)
    : server_({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
               fmt::format("{}x{}x24", options.width, options.height)},
              true),
      display_(":" + server_.report()) {
    // `starting_` is declared before `server_`, so it is constructed before Xvfb starts, and it is
    // released only once the display number has been read.
    starting_.release();
    // Must come before openbox starts: openbox and the test client find the server through the
    // DISPLAY they inherit.
    setenv("DISPLAY", display_.c_str(), 1);
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot open the test display " + display_);
    setup_ = display;
    defineMonitors(display, options.monitors);
    if (options.windowManager) {
        configFolder_ = makeTempFolder();
        auto config = configFolder_ + "/rc.xml";
        std::ofstream(config) << kOpenboxConfig;
        windowManager_ = std::make_unique<Child>(
            std::vector<std::string>{"openbox", "--sm-disable", "--config-file", config}, false);
        // The probe runs only after openbox has announced itself; before that, no window manager
        // would be there to handle its map request.
        bool ready =
            waitFor([&] { return windowManagerReady(display); }) && windowManagerMaps(display);
        if (!ready) {
            XCloseDisplay(display);
            throw std::runtime_error("openbox did not start");
        }
    }
    runningDesktop = this;
}

XDesktop* XDesktop::running() {
    return runningDesktop;
}

void XDesktop::settle() {
    // Without a window manager nobody manages the windows, so there is nothing to wait for.
    if (!windowManager_)
        return;
    // openbox answers a frame-extents request for a window it does not manage in the order of
    // its events, with nothing mapped and no focus moved.
    Display* display = setup_;
    XSetWindowAttributes attributes{};
    // Without this mask the answer, a property set on `asking`, would raise no event for the wait
    // below.
    attributes.event_mask = PropertyChangeMask;
    Window asking =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWEventMask, &attributes);
    Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = asking;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // The substructure masks on the root window are the ones a window manager selects, so the
    // message reaches openbox although it is about another window.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display, False);
    bool answered = waitFor([&] {
        XEvent event;
        // Takes every queued property event off before giving up for this round, since a change of
        // another property may come ahead of the answer.
        while (XCheckTypedWindowEvent(display, asking, PropertyNotify, &event))
            if (event.xproperty.atom == extents)
                return true;
        return false;
    });
    XDestroyWindow(display, asking);
    XSync(display, False);
    if (!answered)
        throw std::runtime_error("openbox stopped answering");
}

XDesktop::~XDesktop() {
    runningDesktop = nullptr;
    XCloseDisplay(setup_);
    // Ends openbox while the server still runs, as `server_` is destroyed only after this body,
    // and before the folder with its configuration goes.
    windowManager_.reset();
    if (!configFolder_.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(configFolder_, ignored);
    }
}

WindowClient::WindowClient(const std::vector<TestWindow>& windows)
    : process_(
          [&] {
              // Its windows must not take ids the window manager still acts on.
              if (XDesktop* desktop = XDesktop::running())
                  desktop->settle();
              std::vector<std::string> argv{PIMO_X_TEST_CLIENT};
              for (const auto& window : windows)
                  argv.push_back(encode(window));
              return argv;
          }(),
          true) {
    // The report is one line of ids separated by spaces, in window order: "4194305 4194306" gives
    // two entries. A count that differs from the windows asked for is an error, so ids() lines up
    // with the constructor's list.
    std::istringstream ids(process_.report());
    for (std::uint32_t id; ids >> id;)
        ids_.push_back(id);
    if (ids_.size() != windows.size())
        throw std::runtime_error("the test client reported " + process_.report());
}

}  // namespace pimo_capture_platform_linux::testing
