// Recordings made through the real program as a person makes them, beside ffmpeg's x11grab with
// libx264 on the same screen in the same run. The program runs on an X desktop of its own (one
// 1920 × 1080 monitor, openbox, a private session bus, a home of this run); a second client presses
// Super+Shift+2, clicks the launcher's Screen card, presses Enter on the setup card, and 20 s
// after the first frame presses Super+Shift+2 again. Two screens: full motion (ffplay showing
// testsrc2 at 30 fps) and still small text (an xterm listing /usr/bin). For each movie: the frames
// written against the 600 expected, the distinct ones (mpdecimate), the length, the file's rate,
// and for the still text the SSIM of the last key frame against the first. Prints one table and
// the load average.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/median.hpp"
#include "bench/x11grab_reference.hpp"
#include "framework/tests/support/line_process.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "bench/x_person.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pimo_capture_platform_linux::testing::Child;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;
using pimo_test_support::LineProcess;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSeconds = 20;
constexpr int kExpected = kSeconds * 30;
// Generous: the machine may be busy with several desktops.
constexpr auto kLong = 60s;

// What a shell command wrote on its standard output.
std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t read = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        pclose(pipe);
    }
    return output;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The figures of one movie; SSIM below 0 where it is not measured.
struct Figures {
    long long frames = 0;
    long long distinct = 0;
    double seconds = 0;
    double kbits = 0;
    double ssim = -1;
};

// The SSIM of the movie's last key frame against its first frame.
double last_key_against_first(const fs::path& movie, const fs::path& scratch) {
    const auto first = scratch / "first.png", last = scratch / "last-key.png";
    const auto quiet = std::string(" >/dev/null 2>&1");
    std::system(("ffmpeg -nostdin -v error -i " + quoted(movie) + " -frames:v 1 -y " +
                 quoted(first) + quiet)
                    .c_str());
    std::system(("ffmpeg -nostdin -v error -skip_frame nokey -i " + quoted(movie) +
                 " -fps_mode passthrough -update 1 -y " + quoted(last) + quiet)
                    .c_str());
    const auto said = output_of("ffmpeg -nostdin -hide_banner -i " + quoted(first) + " -i " +
                                quoted(last) + " -lavfi ssim -f null - 2>&1");
    std::smatch found;
    if (!std::regex_search(said, found, std::regex(R"(All:([0-9.]+))")))
        return -1;
    return std::stod(found[1]);
}

Figures measure(const fs::path& movie, bool still, const fs::path& scratch) {
    Figures figures;
    std::map<std::string, std::string> probed;
    const auto text = output_of(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets:format=duration,size -of default=nw=1 " +
        quoted(movie));
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const auto line = text.substr(at, end - at);
        if (auto equals = line.find('='); equals != std::string::npos)
            probed[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    const auto number = [&](const char* key) {
        return probed.contains(key) ? std::atof(probed[key].c_str()) : 0.0;
    };
    figures.frames = static_cast<long long>(number("nb_read_packets"));
    figures.seconds = number("duration");
    if (figures.seconds > 0)
        figures.kbits = number("size") * 8 / 1000 / figures.seconds;
    // Frames that show what the one before showed are dropped; the rest are counted.
    const auto hashes =
        output_of("ffmpeg -nostdin -v error -i " + quoted(movie) +
                  " -vf mpdecimate -fps_mode vfr -f framemd5 - 2>/dev/null | grep -vc '^#'");
    figures.distinct = std::atoll(hashes.c_str());
    if (still)
        figures.ssim = last_key_against_first(movie, scratch);
    return figures;
}

// The person at the desktop, who also looks at the screen.
class Person : public pimo_bench::XPerson {
  public:
    // Whether anything but black shows in the middle of the screen.
    bool shows_something() {
        XImage* image = XGetImage(display(), DefaultRootWindow(display()), kWidth / 2 - 32,
                                  kHeight / 2 - 32, 64, 64, AllPlanes, ZPixmap);
        if (!image)
            return false;
        bool lit = false;
        for (int y = 0; y < 64 && !lit; ++y)
            for (int x = 0; x < 64 && !lit; ++x)
                lit = (XGetPixel(image, x, y) & 0xffffff) != 0;
        XDestroyImage(image);
        return lit;
    }

    // The root rectangle of the shown window titled `title` that is at least `min_width` wide.
    std::optional<std::array<int, 4>> window(std::string_view title, int min_width) {
        Atom list = XInternAtom(display(), "_NET_CLIENT_LIST", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display(), DefaultRootWindow(display()), list, 0, 1024, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) != Success ||
            !data)
            return std::nullopt;
        std::optional<std::array<int, 4>> found;
        const auto* windows = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (!XFetchName(display(), windows[i], &name) || !name)
                continue;
            const bool named = title == name;
            XFree(name);
            if (!named || !XGetWindowAttributes(display(), windows[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.width < min_width)
                continue;
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display(), windows[i], DefaultRootWindow(display()), 0, 0, &x, &y,
                                  &child);
            found = std::array<int, 4>{x, y, attributes.width, attributes.height};
        }
        XFree(data);
        return found;
    }
};

bool logged(LineProcess& program, std::string_view text, std::chrono::milliseconds limit) {
    return program
        .line([text](std::string_view line) { return line.find(text) != line.npos; }, limit)
        .has_value();
}

// Records the screen through the program for `kSeconds` from its first frame: the movie of the
// saved project's first segment, unpacked into `scratch`; none (said on stderr) when a step fails.
std::optional<fs::path> record_through_program(Person& person, const fs::path& home,
                                               const fs::path& scratch) {
    LineProcess program({PIMO_CAPTURE_PROGRAM}, home, true);
    const auto fail = [&program](const char* step) {
        std::fprintf(stderr, "%s; the program's last lines:\n", step);
        const auto& lines = program.lines();
        for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "  %s\n", lines[i].c_str());
        return std::nullopt;
    };
    if (!logged(program, "set-up finished", kLong))
        return fail("the program did not finish its set-up");
    person.move(kWidth / 2, kHeight / 2);
    person.chord({XK_Super_L, XK_Shift_L, XK_2});
    // The launcher shows the Recorder; its page may paint a while after the window shows, so the
    // Screen card is clicked until the program captures the displays for the selection.
    bool selecting = false;
    for (auto deadline = Clock::now() + kLong; !selecting && Clock::now() < deadline;) {
        auto launcher = person.window("Pimo Capture", 300);
        if (!launcher) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        auto [x, y, width, height] = *launcher;
        person.click(x + width / 2, y + height * 76 / 100);
        selecting = logged(program, "display(s) in", 5s);
    }
    if (!selecting)
        return fail("the launcher's Screen card did not start a selection");
    if (!logged(program, "recording setup timeline", kLong))
        return fail("the setup card did not show");
    person.move(kWidth - 1, kHeight - 1);
    person.chord({XK_Return});
    if (!logged(program, "started in", kLong))
        return fail("the recording did not start");
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(kSeconds))
        (void)program.line([](std::string_view) { return false; }, 10ms);
    person.chord({XK_Super_L, XK_Shift_L, XK_2});
    const std::string opening = "opening the project ";
    auto line = program.line([&](std::string_view line) { return line.find(opening) != line.npos; },
                             kLong * 2);
    if (!line)
        return fail("the recording was not saved");
    const fs::path project = line->substr(line->find(opening) + opening.size());
    // What the recording engine said of its frames, for reading the figures against.
    for (const auto& said : program.lines())
        if (said.find("app.pimo.capture.recording") != said.npos)
            std::fprintf(stderr, "%s\n", said.c_str());
    program.signal(SIGTERM);
    if (program.exit_code(30s) != 0)
        std::fprintf(stderr, "the program did not end cleanly\n");

    const auto unpacked = scratch / "project";
    fs::remove_all(unpacked);
    if (std::system(("unzip -q -o " + quoted(project) + " -d " + quoted(unpacked)).c_str()) != 0)
        return fail("the project could not be unpacked");
    auto manifest = pimo_capture_native::RecordingProjectManifest::load(unpacked / "manifest.json");
    if (!manifest || manifest->segments.empty())
        return fail("the project has no segment");
    return unpacked / manifest->segments.front().screen;
}

// Records the screen with ffmpeg's x11grab and libx264 at our encoder's settings for the size.
bool record_with_ffmpeg(const std::string& display, const fs::path& movie) {
    const auto settings = pimo_capture_native::videoSettings(
        pimo_capture_native::RecordingQuality::balanced, kWidth, kHeight);
    std::string command;
    for (const auto& each : pimo_bench::x11grab_arguments(
             display + "+0,0", kWidth, kHeight, kSeconds, settings, movie.string(), false))
        command += quoted(fs::path(each)) + " ";
    return std::system(command.c_str()) == 0;
}

void print_row(const char* screen, const char* who, const Figures& figures) {
    char ssim[16] = "-";
    if (figures.ssim >= 0)
        std::snprintf(ssim, sizeof ssim, "%.4f", figures.ssim);
    std::printf("  %-22s %-8s %7lld %9lld %9d %8.2f %8.0f %9s\n", screen, who, figures.frames,
                figures.distinct, kExpected, figures.seconds, figures.kbits, ssim);
}

}  // namespace

int main(int argc, char** argv) {
    // "motion" or "text" records that screen alone.
    const std::string only = argc > 1 ? argv[1] : "";
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const std::string load_before = pimo_bench::load_average_text();
    XDesktopOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.monitors = {{"M", 0, 0, kWidth, kHeight, true}};
    XDesktop desktop(options);
    pimo_framework::testing::SessionBus bus;
    // The run's settings, data and caches, in place of the person's.
    const pimo_framework::testing::TempFolder home_folder("pimo-program-recording-bench");
    const auto& home = home_folder.path();
    pimo_framework::testing::use_home(home);
    const auto scratch = home / "scratch";
    fs::create_directories(scratch);
    Person person;
    if (!person.ready()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    struct Screen {
        const char* name;
        std::vector<std::string> shows;
        bool still;
    };
    const std::vector<Screen> screens{
        {"full motion (testsrc2)",
         {"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "0", "-top", "0", "-f",
          "lavfi", "testsrc2=size=1920x1080:rate=30"},
         false},
        {"still text (xterm)",
         {"xterm", "-geometry", "320x83+0+0", "-e", "sh", "-c",
          "ls -l /usr/bin | head -80; exec sleep 3600"},
         true}};
    int status = 0;
    std::vector<std::pair<Figures, Figures>> measured;
    for (const auto& screen : screens) {
        if (!only.empty() && std::string_view(screen.name).find(only) == std::string_view::npos) {
            measured.push_back({});
            continue;
        }
        Child shown(screen.shows, false);
        bool lit = false;
        for (auto deadline = Clock::now() + kLong; !lit && Clock::now() < deadline;
             std::this_thread::sleep_for(50ms))
            lit = person.shows_something();
        if (!lit) {
            std::fprintf(stderr, "%s did not show\n", screen.name);
            return 1;
        }
        const auto theirs = scratch / "ffmpeg.mp4";
        if (!record_with_ffmpeg(desktop.display(), theirs)) {
            std::fprintf(stderr, "ffmpeg did not record %s\n", screen.name);
            return 1;
        }
        const auto reference = measure(theirs, screen.still, scratch);
        auto ours = record_through_program(person, home, scratch);
        if (!ours) {
            status = 1;
            measured.push_back({Figures{}, reference});
            continue;
        }
        measured.push_back({measure(*ours, screen.still, scratch), reference});
    }
    fs::remove_all(home);

    const auto settings = pimo_capture_native::videoSettings(
        pimo_capture_native::RecordingQuality::balanced, kWidth, kHeight);
    std::printf(
        "Recording %d s of a %dx%d screen through the program (Balanced: libx264 %s, %lld "
        "kbit/s), beside ffmpeg x11grab + libx264 at the same settings\n",
        kSeconds, kWidth, kHeight, std::string(settings.preset).c_str(),
        static_cast<long long>(settings.bitRate / 1000));
    std::printf("  %-22s %-8s %7s %9s %9s %8s %8s %9s\n", "screen", "recorder", "frames",
                "distinct", "expected", "seconds", "kbit/s", "SSIM");
    for (std::size_t i = 0; i < screens.size(); ++i) {
        print_row(screens[i].name, "ours", measured[i].first);
        print_row("", "ffmpeg", measured[i].second);
    }
    std::printf(
        "  SSIM: the last key frame against the first; distinct: frames left by mpdecimate\n");
    std::printf("  load average before %s, after %s (1, 5, 15 min) on %u cores\n",
                load_before.c_str(), pimo_bench::load_average_text().c_str(),
                std::thread::hardware_concurrency());
    return status;
}
