// Recordings made through the real program as a person makes them, beside ffmpeg's x11grab with
// libx264 on the same screen in the same run. The program runs on an X desktop of its own (one
// 1920 × 1080 monitor, openbox, a private session bus, a home of this run); a second client presses
// Super+Shift+2, clicks the launcher's Screen card, presses Enter on the setup card, and 20 s
// after the first frame presses Super+Shift+2 again. Two screens: full motion (ffplay showing
// testsrc2 at 30 fps) and still small text (an xterm listing /usr/bin). For each movie: the frames
// delivered to the encoder, written (against the 600 expected), distinct (mpdecimate) and dropped,
// the length, the file's rate, the SSIM (still text: the last key frame against the first; full
// motion: frames a quarter, half and three quarters in against the testsrc2 frame they show), and
// the recorder's CPU seconds over the recording and per frame written. Prints one table and the
// load average. Usage: program_recording [motion|text].
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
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

// The figures of one movie; below 0 where a figure is not known.
struct Figures {
    long long delivered = -1;
    long long frames = 0;
    long long distinct = 0;
    long long dropped = -1;
    double seconds = 0;
    double kbits = 0;
    double ssim = -1;
    double cpu = -1;
};

// The last number that `pattern`'s first group finds in `text`; `otherwise` when none.
long long last_count(const std::string& text, const std::regex& pattern, long long otherwise) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        otherwise = std::stoll((*it)[1]);
    return otherwise;
}

// The CPU seconds (user + system, all threads) process `pid` has used so far.
double process_cpu_seconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is the 3rd field, utime the 14th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14 && rest >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    rest >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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

// The mean SSIM of the movie's frames a quarter, half and three quarters in, each against the
// testsrc2 frame it shows: the best match within 3 s of the frame the source showed when the movie
// frame was due, `source_at_start` seconds of testsrc2 having played when the movie started.
double against_source(const fs::path& movie, double seconds, double source_at_start,
                      const fs::path& scratch) {
    const auto frame = scratch / "frame.png", stats = scratch / "ssim.log";
    double sum = 0;
    int measured = 0;
    for (double at : {seconds / 4, seconds / 2, seconds * 3 / 4}) {
        std::system(("ffmpeg -nostdin -v error -ss " + std::to_string(at) + " -i " + quoted(movie) +
                     " -frames:v 1 -y " + quoted(frame) + " >/dev/null 2>&1")
                        .c_str());
        const long long due = std::llround((source_at_start + at) * 30);
        const long long first = std::max(0LL, due - 90), last = due + 90;
        std::system(
            ("ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=" + std::to_string(kWidth) + "x" +
             std::to_string(kHeight) + ":rate=30,trim=start_frame=" + std::to_string(first) +
             ":end_frame=" + std::to_string(last) + ",setpts=PTS-STARTPTS' -i " + quoted(frame) +
             " -lavfi '[0][1]ssim=stats_file=" + stats.string() + "' -f null - >/dev/null 2>&1")
                .c_str());
        std::ifstream lines(stats);
        double best = -1;
        for (std::string line; std::getline(lines, line);) {
            if (auto all = line.find("All:"); all != line.npos)
                best = std::max(best, std::atof(line.c_str() + all + 4));
        }
        if (best >= 0) {
            sum += best;
            ++measured;
        }
    }
    return measured ? sum / measured : -1;
}

// `source_at_start`: for full motion, how long testsrc2 had played when the movie started.
Figures measure(const fs::path& movie, bool still, double source_at_start,
                const fs::path& scratch) {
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
    figures.ssim = still ? last_key_against_first(movie, scratch)
                         : against_source(movie, figures.seconds, source_at_start, scratch);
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

// A recording made through the program: its first segment's movie, when it started, and what the
// engine said of its frames with the program's CPU seconds from start to stop.
struct ProgramRecording {
    fs::path movie;
    Clock::time_point started;
    Figures engine;
};

// Records the screen through the program for `kSeconds` from its first frame, the movie unpacked
// into `scratch`; none (said on stderr) when a step fails.
std::optional<ProgramRecording> record_through_program(Person& person, const fs::path& home,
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
    const double cpu_at_start = process_cpu_seconds(program.pid());
    while (Clock::now() - started < std::chrono::seconds(kSeconds))
        (void)program.line([](std::string_view) { return false; }, 10ms);
    person.chord({XK_Super_L, XK_Shift_L, XK_2});
    const std::string opening = "opening the project ";
    auto line = program.line([&](std::string_view line) { return line.find(opening) != line.npos; },
                             kLong * 2);
    if (!line)
        return fail("the recording was not saved");
    Figures engine;
    engine.cpu = process_cpu_seconds(program.pid()) - cpu_at_start;
    const fs::path project = line->substr(line->find(opening) + opening.size());
    // What the recording engine said of its frames, for reading the figures against.
    std::string said_of_frames;
    for (const auto& said : program.lines())
        if (said.find("app.pimo.capture.recording") != said.npos) {
            std::fprintf(stderr, "%s\n", said.c_str());
            said_of_frames += said + "\n";
        }
    engine.delivered =
        last_count(said_of_frames, std::regex(R"(segment capture: (\d+) frames delivered)"), -1);
    const auto by_encoder =
        last_count(said_of_frames, std::regex(R"(written, (\d+) dropped by the encoder)"), -1);
    const auto changes =
        last_count(said_of_frames, std::regex(R"(capture: (\d+) changes dropped)"), 0);
    engine.dropped = by_encoder < 0 ? -1 : by_encoder + changes;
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
    return ProgramRecording{unpacked / manifest->segments.front().screen, started, engine};
}

// Records the screen with ffmpeg's x11grab and libx264 at our encoder's settings for the size:
// when it started, its CPU seconds and the frames it dropped; none when it failed.
std::optional<std::pair<Clock::time_point, Figures>> record_with_ffmpeg(const std::string& display,
                                                                        const fs::path& movie,
                                                                        const fs::path& log) {
    const auto settings = pimo_capture_native::videoSettings(
        pimo_capture_native::RecordingQuality::balanced, kWidth, kHeight);
    std::string command;
    for (const auto& each : pimo_bench::x11grab_arguments(display + "+0,0", kWidth, kHeight,
                                                          kSeconds, settings, movie.string(), true))
        command += quoted(fs::path(each)) + " ";
    command += "2>" + quoted(log);
    const double cpu_before = children_cpu_seconds();
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    Figures figures;
    figures.cpu = children_cpu_seconds() - cpu_before;
    std::ifstream file(log);
    const std::string stats((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The last progress line holds the totals.
    figures.dropped = last_count(stats, std::regex(R"(drop=\s*(\d+))"), -1);
    return std::pair{started, figures};
}

void print_row(const char* screen, const char* who, const Figures& figures) {
    const auto known = [](double value, const char* format) {
        char text[24] = "-";
        if (value >= 0)
            std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    const double per_frame =
        figures.cpu >= 0 && figures.frames > 0 ? figures.cpu * 1000 / double(figures.frames) : -1;
    std::printf("  %-22s %-8s %9s %7lld %9lld %7s %8d %7.2f %7.0f %7s %6s %9s\n", screen, who,
                known(double(figures.delivered), "%.0f").c_str(), figures.frames, figures.distinct,
                known(double(figures.dropped), "%.0f").c_str(), kExpected, figures.seconds,
                figures.kbits, known(figures.ssim, "%.4f").c_str(),
                known(figures.cpu, "%.1f").c_str(), known(per_frame, "%.2f").c_str());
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

    const auto lit_since = [&person](Clock::time_point& lit_at) {
        bool lit = false;
        for (auto deadline = Clock::now() + kLong; !lit && Clock::now() < deadline;
             std::this_thread::sleep_for(10ms))
            lit = person.shows_something();
        lit_at = Clock::now();
        return lit;
    };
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
        // testsrc2's first frame shows about now: the source's clock for the SSIM of motion.
        Clock::time_point shown_at;
        if (!lit_since(shown_at)) {
            std::fprintf(stderr, "%s did not show\n", screen.name);
            return 1;
        }
        const auto played = [&shown_at](Clock::time_point at) {
            return std::chrono::duration<double>(at - shown_at).count();
        };
        const auto theirs = scratch / "ffmpeg.mp4";
        const auto grabbed = record_with_ffmpeg(desktop.display(), theirs, scratch / "ffmpeg.log");
        if (!grabbed) {
            std::fprintf(stderr, "ffmpeg did not record %s\n", screen.name);
            return 1;
        }
        auto reference = measure(theirs, screen.still, played(grabbed->first), scratch);
        reference.cpu = grabbed->second.cpu;
        reference.dropped = grabbed->second.dropped;
        // What x11grab handed over, as far as the movie shows.
        reference.delivered = reference.distinct;
        auto ours = record_through_program(person, home, scratch);
        if (!ours) {
            status = 1;
            measured.push_back({Figures{}, reference});
            continue;
        }
        auto figures = measure(ours->movie, screen.still, played(ours->started), scratch);
        figures.delivered = ours->engine.delivered;
        figures.dropped = ours->engine.dropped;
        figures.cpu = ours->engine.cpu;
        measured.push_back({figures, reference});
    }
    fs::remove_all(home);

    const auto settings = pimo_capture_native::videoSettings(
        pimo_capture_native::RecordingQuality::balanced, kWidth, kHeight);
    std::printf(
        "Recording %d s of a %dx%d screen through the program (Balanced: libx264 %s, %lld "
        "kbit/s), beside ffmpeg x11grab + libx264 at the same settings\n",
        kSeconds, kWidth, kHeight, std::string(settings.preset).c_str(),
        static_cast<long long>(settings.bitRate / 1000));
    std::printf("  %-22s %-8s %9s %7s %9s %7s %8s %7s %7s %7s %6s %9s\n", "screen", "recorder",
                "delivered", "written", "distinct", "dropped", "expected", "seconds", "kbit/s",
                "SSIM", "CPU s", "ms/frame");
    for (std::size_t i = 0; i < screens.size(); ++i) {
        print_row(screens[i].name, "ours", measured[i].first);
        print_row("", "ffmpeg", measured[i].second);
    }
    std::printf(
        "  SSIM: still text, the last key frame against the first; full motion, frames at 1/4, 1/2 "
        "and 3/4 against the testsrc2 frames they show (mean)\n  distinct: frames left by "
        "mpdecimate (ffmpeg's delivered); CPU s: the recorder's process over the recording "
        "(ours: the whole program), ms/frame: per frame written\n");
    std::printf("  load average before %s, after %s (1, 5, 15 min) on %u cores\n",
                load_before.c_str(), pimo_bench::load_average_text().c_str(),
                std::thread::hardware_concurrency());
    return status;
}
