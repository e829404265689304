// Records full motion over a whole X screen (every pixel changes 30 times a second: a textured
// picture scrolled by a second process) the way the app does, a whole-display recording started
// and stopped through the platform adapter, and then on the same screen in the same run the way
// ffmpeg's x11grab with libx264 does, with our encoder's preset, tuning and rate. Prints for both
// the frames delivered, written, dropped and duplicated, the CPU seconds (user + system) and the
// CPU per frame written, with the load average. Goals: at least 95 % of the expected frames, and at
// most 0.5 × ffmpeg's CPU per frame written. Usage: screen_recording [seconds] [4k] [panels]; 20 s
// of 1920 × 1080 at the balanced preset by default, 3840 × 2160 at the high preset with "4k"; with
// "panels", two windows of this process lie over the motion as the HUD and the camera bubble do,
// and our recording takes them out of every frame.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/median.hpp"
#include "bench/motion_texture.hpp"
#include "bench/x11grab_reference.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/options.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"
#include "project-storage/src/store.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace pimo_capture_native;
using pimo_capture_core::geometry::DisplayId;
using pimo_capture_core::recording::RecordingId;
using pimo_capture_core::recording::RecordingTarget;
using pimo_capture_platform_linux::LinuxPlatform;
using pimo_capture_platform_linux::testing::Child;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;
using testing_support::LogLines;

constexpr int kRate = 30;
constexpr int kScroll = 256;  // the texture is this much larger than the screen each way

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage) {
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- The moving picture, in a process of its own ----

std::atomic<bool> motionStopping = false;
std::atomic<bool> motionCounting = false;
std::atomic<bool> motionReporting = false;

// Shows the scrolled picture over the whole screen 30 times a second until SIGTERM. SIGUSR1
// starts a count of the frames shown; SIGUSR2 writes it to `countFile`.
int runMotion(int width, int height, const char* countFile) {
    signal(SIGTERM, [](int) { motionStopping = true; });
    signal(SIGUSR1, [](int) { motionCounting = true; });
    signal(SIGUSR2, [](int) { motionReporting = true; });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect, &attributes);
    const int textureWidth = width + kScroll;
    const int textureHeight = height + kScroll;
    Pixmap source = XCreatePixmap(display, window, static_cast<unsigned>(textureWidth),
                                  static_cast<unsigned>(textureHeight),
                                  static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, window, 0, nullptr);
    auto pixels = pimo_bench::motion_texture(textureWidth, textureHeight);
    constexpr int kBand = 64;  // rows per request, within the server's request size
    for (int y = 0; y < textureHeight; y += kBand) {
        int rows = std::min(kBand, textureHeight - y);
        XImage* image =
            XCreateImage(display, DefaultVisual(display, screen),
                         static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                         reinterpret_cast<char*>(&pixels[std::size_t(y) * textureWidth]),
                         static_cast<unsigned>(textureWidth), static_cast<unsigned>(rows), 32, 0);
        XPutImage(display, source, gc, image, 0, 0, 0, y, static_cast<unsigned>(textureWidth),
                  static_cast<unsigned>(rows));
        image->data = nullptr;
        XDestroyImage(image);
    }
    XMapRaised(display, window);
    XCopyArea(display, source, window, gc, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
    XSync(display, False);
    dprintf(3, "ready\n");
    close(3);

    long long shown = 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long long n = 1; !motionStopping; ++n) {
        long long dueNs =
            start.tv_sec * 1'000'000'000LL + start.tv_nsec + n * 1'000'000'000LL / kRate;
        timespec due{static_cast<time_t>(dueNs / 1'000'000'000),
                     static_cast<long>(dueNs % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        if (motionCounting.exchange(false))
            shown = 0;
        XCopyArea(display, source, window, gc, static_cast<int>((n * 7) % kScroll),
                  static_cast<int>((n * 5) % kScroll), static_cast<unsigned>(width),
                  static_cast<unsigned>(height), 0, 0);
        XSync(display, False);
        ++shown;
        if (motionReporting.exchange(false))
            std::ofstream(countFile) << shown << "\n";
        // A frame that came late skips the ones it missed, as a player does.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long late =
            (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
        n = std::max(n, late * kRate / 1'000'000'000LL);
    }
    XCloseDisplay(display);
    return 0;
}

// Starts counting the frames the motion shows; `finish` answers how many it showed since.
class MotionCount {
  public:
    MotionCount(pid_t motion, std::filesystem::path file)
        : motion_(motion), file_(std::move(file)) {
        std::filesystem::remove(file_);
        kill(motion_, SIGUSR1);
    }
    long long finish() {
        kill(motion_, SIGUSR2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            long long count = 0;
            if (std::ifstream(file_) >> count)
                return count;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

  private:
    pid_t motion_;
    std::filesystem::path file_;
};

// Two windows of this process over the screen, where the HUD and the camera bubble sit, while it
// lives.
class OwnPanels {
  public:
    OwnPanels(int width, int height) : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        show(width / 2 - 160, height - 96, 320, 48, 0x1c1c1e);
        show(48, height - 288, 240, 240, 0x3a6ea5);
        XSync(display_, False);
    }
    ~OwnPanels() {
        if (display_)
            XCloseDisplay(display_);
    }
    OwnPanels(const OwnPanels&) = delete;
    OwnPanels& operator=(const OwnPanels&) = delete;

  private:
    void show(int x, int y, int width, int height, unsigned long rgb) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;
        Window window =
            XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapRaised(display_, window);
    }

    Display* display_;
};

// ---- The movies ----

struct Movie {
    long long pictures = 0;
    long long duplicates = 0;  // pictures that show the same screen as the one before
};

// Decodes every picture and compares each with the one before, by their mean luma difference.
Movie readMovie(const std::filesystem::path& path) {
    Movie movie;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return movie;
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return movie;
    }
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    AVCodecContext* decoder = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
    avcodec_parameters_to_context(decoder, parameters);
    decoder->thread_count = 0;
    avcodec_open2(decoder, nullptr, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> previous;
    auto take = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame->width) * frame->height);
            for (int row = 0; row < frame->height; ++row)
                std::memcpy(&luma[std::size_t(row) * frame->width],
                            frame->data[0] + row * frame->linesize[0],
                            static_cast<std::size_t>(frame->width));
            if (!previous.empty()) {
                double difference = 0;
                for (std::size_t i = 0; i < luma.size(); i += 7)
                    difference += std::abs(int(luma[i]) - int(previous[i]));
                if (difference / (double(luma.size()) / 7) < 0.5)
                    ++movie.duplicates;
            }
            ++movie.pictures;
            previous = std::move(luma);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) == 0)
            take();
        av_packet_unref(packet);
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return movie;
}

struct Side {
    double cpu = 0;
    long long shown = 0;  // frames the motion showed meanwhile
    long long delivered = 0;
    long long written = 0;
    long long dropped = 0;
    long long duplicates = 0;
};

// The figure after `label` in the engine's log lines, summed over the segments.
long long loggedCount(const std::vector<std::string>& lines, const std::regex& label) {
    long long total = 0;
    for (const auto& line : lines)
        if (std::smatch found; std::regex_search(line, found, label))
            total += std::stoll(found[1]);
    return total;
}

// One recording of the whole display through the platform adapter, as the app starts and stops
// it: the stop seals the movie into its project document. The main thread serves the main context
// meanwhile: the recording's input capture runs there.
Side recordOurs(LinuxPlatform& platform, int duration, DisplayId display,
                pimo_capture_core::recording::options::RecordingQuality quality,
                const std::filesystem::path& destination, pid_t motion,
                const std::filesystem::path& countFile) {
    LogLines log;
    std::string error;
    std::filesystem::path manifest;
    rusage before{}, after{};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<MotionCount> count;
    long long shown = 0;
    getrusage(RUSAGE_SELF, &before);
    std::thread driver([&] {
        const RecordingId id{1};
        pimo_capture_core::recording::options::RecordingOptions options;
        options.quality = quality;
        if (auto started =
                platform.start(id, RecordingTarget::Display{display}, options, destination);
            !started) {
            error = "start: " + started.error().display();
        } else {
            count.emplace(motion, countFile);
            std::this_thread::sleep_for(std::chrono::seconds(duration));
            auto stopped = platform.stop(id);
            if (!stopped)
                error = "stop: " + stopped.error().display();
            else if (auto media = platform.documents()->media_source(stopped->path); !media)
                error = "open: " + media.error().message();
            else
                manifest = *media;
            shown = count->finish();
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
    Side side;
    side.cpu = cpuSeconds(after) - cpuSeconds(before);
    side.shown = shown;
    side.delivered = loggedCount(lines, std::regex(R"(segment capture: (\d+) frames delivered)"));
    side.dropped = loggedCount(lines, std::regex(R"(written, (\d+) dropped by the encoder)")) +
                   loggedCount(lines, std::regex(R"(capture: (\d+) changes dropped)"));
    auto project = RecordingProjectManifest::load(manifest);
    if (!project || project->segments.empty()) {
        std::fprintf(stderr, "no movie in %s\n", manifest.c_str());
        std::exit(1);
    }
    auto movie = readMovie(manifest.parent_path() / project->segments.front().screen);
    side.written = movie.pictures;
    side.duplicates = movie.duplicates;
    return side;
}

Side recordFfmpeg(int duration, const std::string& display, int width, int height,
                  const VideoEncoderSettings& settings, const std::filesystem::path& movie,
                  const std::filesystem::path& log, pid_t motion,
                  const std::filesystem::path& countFile) {
    auto arguments = pimo_bench::x11grab_arguments(display, width, height, duration, settings,
                                                   movie.string(), true);
    std::vector<char*> argv;
    for (auto& each : arguments)
        argv.push_back(each.data());
    argv.push_back(nullptr);
    std::optional<MotionCount> count(std::in_place, motion, countFile);
    pid_t child = fork();
    if (child == 0) {
        std::freopen(log.c_str(), "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    long long shown = count->finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed (see %s)\n", log.c_str());
        std::exit(1);
    }
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    Side side;
    side.cpu = cpuSeconds(usage);
    side.shown = shown;
    std::string stats = text.str();
    // The last progress line holds the totals.
    const std::regex progress(R"(drop=\s*(\d+))");
    for (auto it = std::sregex_iterator(stats.begin(), stats.end(), progress);
         it != std::sregex_iterator(); ++it)
        side.dropped = std::stoll((*it)[1]);
    auto decoded = readMovie(movie);
    side.written = decoded.pictures;
    side.duplicates = decoded.duplicates;
    // What x11grab handed over, as far as the movie shows: its progress counts repeat frames of
    // its own that do not add up with the movie's.
    side.delivered = side.written - side.duplicates;
    return side;
}

double perFrameMs(double cpu, long long frames) {
    return frames > 0 ? cpu * 1000 / static_cast<double>(frames) : 0.0;
}

void print(const char* name, const Side& side) {
    std::printf("  %-30s %9lld %8lld %9lld %8lld %8lld %8.2f %9.2f %11.2f\n", name, side.delivered,
                side.written, side.duplicates, side.dropped, side.shown, side.cpu,
                perFrameMs(side.cpu, side.written),
                perFrameMs(side.cpu, side.written - side.duplicates));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--motion") == 0)
        return runMotion(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    int duration = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    bool is4k = false, panels = false;
    for (int i = 2; i < argc; ++i) {
        is4k = is4k || std::strcmp(argv[i], "4k") == 0;
        panels = panels || std::strcmp(argv[i], "panels") == 0;
    }
    const int width = is4k ? 3840 : 1920;
    const int height = is4k ? 2160 : 1080;
    const auto quality = is4k ? RecordingQuality::high : RecordingQuality::balanced;
    const std::string loadBefore = pimo_bench::load_average_text();

    XDesktopOptions options;
    options.width = width;
    options.height = height;
    options.monitors = {{"M", 0, 0, width, height, true}};
    options.windowManager = false;
    XDesktop desktop(options);
    // The engine reports the frames it delivered, wrote and dropped in its informational lines.
    log::logger(log::target("recording")).set_level(spdlog::level::info);
    auto folder = std::filesystem::temp_directory_path() /
                  ("pimo-screen-recording-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto platform = LinuxPlatform::with_documents(
        std::make_shared<pimo_capture_project_storage::DocumentStore>(folder / "documents"));
    auto displays = platform->displays();
    if (!displays || displays->empty()) {
        std::fprintf(stderr, "no display to record\n");
        return 1;
    }
    const auto countFile = folder / "shown";

    Side ours, ffmpeg;
    {
        Child motion({"/proc/self/exe", "--motion", std::to_string(width), std::to_string(height),
                      countFile.string()},
                     true);
        std::optional<OwnPanels> shownPanels;
        if (panels)
            shownPanels.emplace(width, height);
        ours = recordOurs(*platform, duration, displays->front().id,
                          is4k ? pimo_capture_core::recording::options::RecordingQuality::High
                               : pimo_capture_core::recording::options::RecordingQuality::Balanced,
                          folder / "ours.mp4", motion.pid(), countFile);
        ffmpeg = recordFfmpeg(duration, desktop.display(), width, height,
                              videoSettings(quality, width, height), folder / "ffmpeg.mp4",
                              folder / "ffmpeg.log", motion.pid(), countFile);
    }
    std::filesystem::remove_all(folder);

    const auto settings = videoSettings(quality, width, height);
    const long long expected = static_cast<long long>(duration) * kRate;
    std::printf("Recording %d s of full motion over a %dx%d X screen at 30 fps (%s, %s%s)\n",
                duration, width, height, std::string(settings.preset).c_str(),
                is4k ? "high" : "balanced", panels ? ", two windows of ours over it" : "");
    std::printf("load average before %s, after %s\n", loadBefore.c_str(),
                pimo_bench::load_average_text().c_str());
    // Shown: the frames the moving picture showed meanwhile; a duplicate repeats the picture
    // before it. The CPU per frame is per frame written and per distinct one.
    std::printf("  %-30s %9s %8s %9s %8s %8s %8s %9s %11s\n", "", "delivered", "written",
                "duplicate", "dropped", "shown", "CPU s", "ms/frame", "ms/distinct");
    print("ffmpeg x11grab + libx264:", ffmpeg);
    print("recording through the adapter:", ours);
    auto ratio = [](double mine, double theirs) { return theirs > 0 ? mine / theirs : 0.0; };
    std::printf(
        "ours: %.1f %% of the %lld expected frames written, distinct (goal: at least "
        "95 %%); %.2fx ffmpeg's CPU per frame written (goal: at most 0.5), %.2fx per "
        "distinct frame\n",
        100.0 * double(ours.written - ours.duplicates) / double(expected), expected,
        ratio(perFrameMs(ours.cpu, ours.written), perFrameMs(ffmpeg.cpu, ffmpeg.written)),
        ratio(perFrameMs(ours.cpu, ours.written - ours.duplicates),
              perFrameMs(ffmpeg.cpu, ffmpeg.written - ffmpeg.duplicates)));
    return 0;
}
