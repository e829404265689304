// Records a 1920 × 1080 X screen at 30 frames a second, with a window moved ten times a second by
// a second client, the way the app does (a whole-display recording started and stopped through
// the bridge, H.264 at the balanced preset's rate) and, on the same server in the same run, the way
// ffmpeg's x11grab with libx264 does at the same rate. Prints each side's CPU time (user + system)
// and dropped frames, and ours as a ratio of ffmpeg's (goal: at most 0.5, nothing dropped). Usage:
// screen_recording [seconds], 20 by default.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <glib.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/Displays.hpp"
#include "platform-linux/native/src/NativeLog.hpp"
#include "platform-linux/native/src/RecordingPresets.hpp"
#include "platform-linux/native/src/XConnection.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

#include <X11/Xlib.h>

namespace {

using namespace pimo_capture_native;
using pimo_capture_platform_linux::testing::TestWindow;
using pimo_capture_platform_linux::testing::WindowClient;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;
using testing_support::LogLines;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage) {
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Moves `window` ten times a second over the screen until stopped, from a connection of its own.
class Mover {
  public:
    Mover(const std::string& display, unsigned long window)
        : thread_([this, display, window] {
              Display* d = XOpenDisplay(display.c_str());
              for (int i = 0; !stop_; ++i) {
                  XMoveWindow(d, window, 100 + (i * 97) % 1400, 100 + (i * 53) % 700);
                  XSync(d, False);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
              XCloseDisplay(d);
          }) {}
    ~Mover() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

struct Side {
    double cpu = 0;
    long long dropped = 0;
    long long frames = 0;
};

// The figure after `label` in the engine's log lines, summed over the segments.
long long loggedCount(const std::vector<std::string>& lines, const std::regex& label) {
    long long total = 0;
    for (const auto& line : lines)
        if (std::smatch found; std::regex_search(line, found, label))
            total += std::stoll(found[1]);
    return total;
}

// One recording of the whole display through the bridge, as the app starts and stops it. The
// main thread serves the main context meanwhile: the recording's input capture runs there.
Side recordOurs(int duration, std::uint32_t display, const std::filesystem::path& movie) {
    LogLines log;
    std::string error;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread driver([&] {
        char text[1024] = {};
        vq_buffer* answer = nullptr;
        if (!vq_recording_start(1, 1, display, 0, 0, 0, 0, 0, 0, 0, movie.c_str(),
                                R"({"systemAudio":"off","microphone":{"kind":"off"}})", "", text,
                                sizeof text))
            error = std::string("start: ") + text;
        else {
            std::this_thread::sleep_for(std::chrono::seconds(duration));
            if (!vq_recording_control(1, 2, &answer, text, sizeof text))
                error = std::string("stop: ") + text;
            else
                vq_buffer_free(answer);
        }
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    driver.join();
    g_main_loop_unref(loop);
    getrusage(RUSAGE_SELF, &after);
    if (!error.empty()) {
        std::fprintf(stderr, "the recording failed: %s\n", error.c_str());
        std::exit(1);
    }
    auto lines = log.lines();
    Side side{cpuSeconds(after) - cpuSeconds(before), 0, 0};
    side.frames = loggedCount(lines, std::regex(R"(segment frames: (\d+) written)"));
    side.dropped = loggedCount(lines, std::regex(R"(written, (\d+) dropped by the encoder)")) +
                   loggedCount(lines, std::regex(R"(capture: (\d+) changes dropped)"));
    return side;
}

Side recordFfmpeg(int duration, const std::string& display, const std::filesystem::path& movie,
                  const std::filesystem::path& log) {
    std::string rate = std::to_string(bitrate(RecordingQuality::balanced, kWidth, kHeight));
    std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::string seconds = std::to_string(duration);
    pid_t child = fork();
    if (child == 0) {
        std::freopen(log.c_str(), "w", stderr);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-stats", "-f",
               "x11grab", "-framerate", "30", "-video_size", size.c_str(), "-i", display.c_str(),
               "-t", seconds.c_str(), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
               "yuv420p", "-b:v", rate.c_str(), "-y", movie.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed (see %s)\n", log.c_str());
        std::exit(1);
    }
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    Side side{cpuSeconds(usage), 0, 0};
    std::string stats = text.str();
    // The last progress line holds the totals.
    const std::regex progress(R"(frame=\s*(\d+).*?drop=\s*(\d+))");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), progress);
         it != std::sregex_iterator(); ++it) {
        side.frames = std::stoll((*it)[1]);
        side.dropped = std::stoll((*it)[2]);
    }
    return side;
}

}  // namespace

int main(int argc, char** argv) {
    int duration = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    XDesktopOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.monitors = {{"M", 0, 0, kWidth, kHeight, true}};
    options.windowManager = false;
    XDesktop desktop(options);
    // The engine reports the frames it wrote and dropped in its informational lines.
    log::logger(log::target("recording")).set_level(spdlog::level::info);
    std::uint32_t display = 0;
    if (auto lease = x11::connect(); lease)
        if (auto monitors = activeMonitors(**lease); monitors && !monitors->empty())
            display = monitors->front().id;
    WindowClient client({TestWindow(0, 0, kWidth, kHeight, 0x3070b0, "background"),
                         TestWindow(100, 100, 400, 300, 0xe0c040, "moved")});
    auto folder = std::filesystem::temp_directory_path() /
                  ("pimo-screen-recording-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    Side ours, ffmpeg;
    {
        Mover mover(desktop.display(), client.ids()[1]);
        ours = recordOurs(duration, display, folder / "ours.mp4");
        ffmpeg =
            recordFfmpeg(duration, desktop.display(), folder / "ffmpeg.mp4", folder / "ffmpeg.log");
    }
    std::filesystem::remove_all(folder);

    std::printf("Recording %d s of a %dx%d X screen at 30 fps, a window moved 10 times a second\n",
                duration, kWidth, kHeight);
    std::printf("  %-40s %7.2f s CPU  %5lld frames  %3lld dropped\n",
                "ffmpeg x11grab + libx264 veryfast:", ffmpeg.cpu, ffmpeg.frames, ffmpeg.dropped);
    std::printf("  %-40s %7.2f s CPU  %5lld frames  %3lld dropped  %5.2fx ffmpeg's CPU time\n",
                "recording through the bridge:", ours.cpu, ours.frames, ours.dropped,
                ours.cpu / ffmpeg.cpu);
    return 0;
}
