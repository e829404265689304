// The capture hotkey as a person meets it: the real program started on an X desktop of its own
// (two 3840 × 2160 monitors side by side showing a desktop-like picture, openbox, a private
// session bus, a home of this run), Super+Shift+1 pressed through XTest, and the moment the
// overlay is seen read from the screen by a second client: from the press until the watched
// parts of the screen stop changing, checked to show the frozen picture and the overlay's hint.
// The first capture after the start and the later ones (each cancelled with Escape), then
// `flameshot gui` on the same desktop in the same run, its start to its overlay. Prints median,
// fastest and slowest milliseconds of each, the goals and the load average.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/desktop_picture.hpp"
#include "bench/median.hpp"
#include "bench/root_picture.hpp"
#include "framework/tests/support/line_process.hpp"
#include "framework/tests/support/services.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kLaterCaptures = 7;
constexpr int kPeerCaptures = 5;
// The screen counts as still once the watched parts have not changed for this long.
constexpr auto kStill = 1500ms;
constexpr auto kDeadline = 20s;

// A part of the first monitor that a second X client reads.
struct Area {
    int x, y, width, height;
};

// The watched areas, in this order: the desktop picture away from every window, where the frozen
// picture must show; where our overlay draws its hint (centred, 48 px above the bottom, 34 px
// high); the middle of the screen, where the peer shows its help.
enum Watched : std::size_t { kPicture, kHint, kMiddle };
constexpr Area kAreas[] = {{200, 160, 256, 128},
                           {kWidth / 2 - 120, kHeight - 48 - 30, 240, 26},
                           {kWidth / 2 - 200, kHeight / 2 - 30, 400, 60}};

using Sample = std::vector<std::vector<std::uint8_t>>;

// The correlation of the luminance of an area on screen (the server's blue, green, red, spare
// bytes) with the desktop picture's under it: near 1 where the picture shows, dimmed or not;
// near 0 where something else covers it.
double likeness(const std::vector<std::uint8_t>& shown, const std::vector<std::uint8_t>& desktop,
                const Area& area) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const double n = double(area.width) * area.height;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const std::uint8_t* s = &shown[(std::size_t(y) * area.width + x) * 4];
            const std::uint8_t* d =
                &desktop[(std::size_t(area.y + y) * kWidth + std::size_t(area.x + x)) * 4];
            const double a = 0.299 * s[2] + 0.587 * s[1] + 0.114 * s[0];
            const double b = 0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2];
            sx += a;
            sy += b;
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
        }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    if (vx < 1e-6 || vy < 1e-6)
        return 0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

// Reads the watched areas over a connection of its own.
class ScreenWatch {
  public:
    ScreenWatch() : display_(XOpenDisplay(nullptr)) {}
    ~ScreenWatch() {
        if (display_)
            XCloseDisplay(display_);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool ready() const { return display_ != nullptr; }

    Sample sample() {
        Sample taken;
        for (const auto& area : kAreas) {
            XImage* image =
                XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                          unsigned(area.width), unsigned(area.height), AllPlanes, ZPixmap);
            std::vector<std::uint8_t> bytes;
            if (image) {
                for (int y = 0; y < area.height; ++y) {
                    const auto* row = reinterpret_cast<const std::uint8_t*>(
                        image->data + y * image->bytes_per_line);
                    bytes.insert(bytes.end(), row, row + std::size_t(area.width) * 4);
                }
                XDestroyImage(image);
            }
            taken.push_back(std::move(bytes));
        }
        return taken;
    }

    // Samples until nothing has changed for `kStill`: the time from `start` to the first sample
    // of that last still stretch (none when nothing changed), and that sample. `between` runs
    // after each sample.
    std::pair<std::optional<double>, Sample> until_still(Clock::time_point start,
                                                         const std::function<void()>& between) {
        Sample last = sample();
        auto changed = Clock::now();
        std::optional<double> since_start_ms;
        while (Clock::now() - changed < kStill && Clock::now() - start < kDeadline) {
            if (between)
                between();
            std::this_thread::sleep_for(2ms);
            auto now = sample();
            if (now != last) {
                since_start_ms = pimo_bench::elapsed_ms(start);
                changed = Clock::now();
                last = std::move(now);
            }
        }
        return {since_start_ms, std::move(last)};
    }

    // Presses the keys (Xlib key symbols) in order and releases them in reverse.
    void chord(const std::vector<KeySym>& keys) {
        for (auto key : keys)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
        XSync(display_, False);
    }

    // The pointer on the first monitor, away from the watched areas.
    void park_pointer() {
        XTestFakeMotionEvent(display_, -1, 3000, 400, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

// One overlay seen: when, and whether the frozen picture and the overlay's words showed.
struct Seen {
    double ms = 0;
    bool picture = false;
    bool words = false;
};

// Times from `start` until the screen is still, and reads what it shows; `words` is where the
// overlay being timed writes to the person. None when the screen did not change.
std::optional<Seen> seen_overlay(ScreenWatch& watch, Clock::time_point start, Watched words,
                                 const std::vector<std::uint8_t>& desktop,
                                 const std::function<void()>& between) {
    auto [ms, still] = watch.until_still(start, between);
    if (!ms)
        return std::nullopt;
    return Seen{*ms, likeness(still[kPicture], desktop, kAreas[kPicture]) > 0.9,
                likeness(still[words], desktop, kAreas[words]) < 0.7};
}

pimo_bench::Spread spread_of(const std::vector<Seen>& runs) {
    std::vector<double> times;
    for (const auto& run : runs)
        times.push_back(run.ms);
    return pimo_bench::spread_of(std::move(times));
}

void print_row(const char* what, const std::vector<Seen>& runs) {
    int pictures = 0, words = 0;
    for (const auto& run : runs) {
        pictures += run.picture;
        words += run.words;
    }
    const auto spread = spread_of(runs);
    std::printf("  %-36s %7.1f ms (%.1f-%.1f, %zu runs; frozen picture seen %d, words %d)\n", what,
                spread.median, spread.min, spread.max, runs.size(), pictures, words);
}

}  // namespace

int main() {
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    XDesktopOptions options;
    options.width = 2 * kWidth;
    options.height = kHeight;
    options.monitors = {{"A", 0, 0, kWidth, kHeight, true},
                        {"B", kWidth, 0, kWidth, kHeight, false}};
    XDesktop desktop(options);
    pimo_framework::testing::SessionBus bus;
    // The run's settings, data and caches, in place of the person's.
    const auto home = pimo_framework::testing::make_temp_folder("pimo-hotkey-bench");
    pimo_framework::testing::use_home(home);
    const auto picture = pimo_bench::desktop_picture(kWidth, kHeight);
    pimo_bench::RootPicture background(picture, kWidth, kHeight, {{0, 0}, {kWidth, 0}});
    ScreenWatch watch;
    if (!background.shown() || !watch.ready()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    watch.park_pointer();

    int status = 0;
    std::vector<Seen> first, later, peer;
    {
        pimo_test_support::LineProcess program({PIMO_CAPTURE_PROGRAM}, home, true);
        // The program's log is read as it comes, so that a full pipe never holds it up.
        auto drain = [&program] {
            (void)program.line([](std::string_view) { return false; }, 1ms);
        };
        if (!program.line(
                [](std::string_view line) { return line.find("set-up finished") != line.npos; },
                60s)) {
            std::fprintf(stderr, "the program did not finish its set-up\n");
            return 1;
        }
        for (int run = 0; run <= kLaterCaptures; ++run) {
            // Untimed: whatever the start or the last capture left on screen settles.
            watch.until_still(Clock::now(), drain);
            const auto start = Clock::now();
            watch.chord({XK_Super_L, XK_Shift_L, XK_1});
            auto seen = seen_overlay(watch, start, kHint, picture, drain);
            if (!seen) {
                std::fprintf(stderr, "the hotkey changed nothing on the screen\n");
                status = 1;
                break;
            }
            (run == 0 ? first : later).push_back(*seen);
            watch.chord({XK_Escape});
        }
        watch.until_still(Clock::now(), drain);
        program.signal(SIGTERM);
        if (program.exit_code(30s) != 0) {
            std::fprintf(stderr, "the program did not end cleanly\n");
            status = 1;
        }
    }

    // The peer starts as a desktop's hotkey would start it: a process for each capture.
    for (int run = 0; run < kPeerCaptures; ++run) {
        watch.until_still(Clock::now(), {});
        const auto start = Clock::now();
        pimo_test_support::LineProcess flameshot({"/usr/bin/flameshot", "gui"}, home, true);
        auto drain = [&flameshot] {
            (void)flameshot.line([](std::string_view) { return false; }, 1ms);
        };
        auto seen = seen_overlay(watch, start, kMiddle, picture, drain);
        watch.chord({XK_Escape});
        if (seen)
            peer.push_back(*seen);
        if (!seen || !flameshot.exit_code(10s)) {
            std::fprintf(stderr, "flameshot gui showed nothing or did not end on Escape\n");
            status = 1;
            break;
        }
    }
    std::filesystem::remove_all(home);

    std::printf("Capture hotkey to overlay seen, 2 x %dx%d monitors, the real program\n", kWidth,
                kHeight);
    print_row("first capture after the start:", first);
    print_row("later captures:", later);
    print_row("flameshot gui, start to overlay:", peer);
    const double later_ms = spread_of(later).median, peer_ms = spread_of(peer).median;
    std::printf("  ratio flameshot / ours (later captures): %.2fx\n", peer_ms / later_ms);
    std::printf("  goals: first 250 ms or less, later 100 ms or less, faster than the peer\n");
    pimo_bench::print_load_average();
    return status;
}
