// The capture hotkey as a person meets it: the real program started on an X desktop of its own
// (two 3840 × 2160 monitors side by side showing a desktop-like picture, openbox, a private
// session bus, a home of this run), Super+Shift+1 pressed through XTest, and the moment the
// overlay is seen read from the screen by a second client: from the press until the screen shows
// the frozen picture changed by the overlay (dimmed) and its hint written over it.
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
#include "bench/x_person.hpp"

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
// high).
enum Watched : std::size_t { kPicture, kHint };
constexpr Area kAreas[] = {{200, 160, 256, 128}, {kWidth / 2 - 120, kHeight - 48 - 30, 240, 26}};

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

// The person at the desktop, who also reads the watched areas.
class ScreenWatch : public pimo_bench::XPerson {
  public:
    Sample sample() {
        Sample taken;
        for (const auto& area : kAreas) {
            XImage* image =
                XGetImage(display(), DefaultRootWindow(display()), area.x, area.y,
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

    // Samples until nothing has changed for `kStill` (or the deadline has passed): that sample.
    // `between` runs after each sample.
    Sample until_still(const std::function<void()>& between) {
        const auto start = Clock::now();
        Sample last = sample();
        auto changed = start;
        while (Clock::now() - changed < kStill && Clock::now() - start < kDeadline) {
            if (between)
                between();
            std::this_thread::sleep_for(2ms);
            auto now = sample();
            if (now != last) {
                changed = Clock::now();
                last = std::move(now);
            }
        }
        return last;
    }

    // The pointer on the first monitor, away from the watched areas.
    void park_pointer() { move(3000, 400); }
};

// Milliseconds from `start` until the screen shows an overlay: the picture area changed from
// `before` yet still the desktop picture (frozen, dimmed or not), and, given `words`, something
// written over the picture there. None when that is not seen within the deadline. `between` runs
// after each sample.
std::optional<double> overlay_seen(ScreenWatch& watch, Clock::time_point start,
                                   const Sample& before, std::optional<Watched> words,
                                   const std::vector<std::uint8_t>& desktop,
                                   const std::function<void()>& between) {
    while (Clock::now() - start < kDeadline) {
        const auto now = watch.sample();
        const double ms = pimo_bench::elapsed_ms(start);
        if (now[kPicture] != before[kPicture] &&
            likeness(now[kPicture], desktop, kAreas[kPicture]) > 0.9 &&
            (!words || likeness(now[*words], desktop, kAreas[*words]) < 0.7))
            return ms;
        if (between)
            between();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// Prints the spread of `runs` and how many of `tries` showed an overlay.
void print_row(const char* what, const std::vector<double>& runs, int tries) {
    const auto spread = pimo_bench::spread_of(runs);
    std::printf("  %-36s %7.1f ms (%.1f-%.1f; overlay seen in %zu of %d)\n", what, spread.median,
                spread.min, spread.max, runs.size(), tries);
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
    const pimo_framework::testing::TempFolder scratch("pimo-hotkey-bench");
    const auto& home = scratch.path();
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
    std::vector<double> first, later, peer;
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
            const auto before = watch.until_still(drain);
            const auto start = Clock::now();
            watch.chord({XK_Super_L, XK_Shift_L, XK_1});
            if (auto ms = overlay_seen(watch, start, before, kHint, picture, drain))
                (run == 0 ? first : later).push_back(*ms);
            watch.chord({XK_Escape});
        }
        watch.until_still(drain);
        program.signal(SIGTERM);
        if (program.exit_code(30s) != 0) {
            std::fprintf(stderr, "the program did not end cleanly\n");
            status = 1;
        }
    }

    // The peer starts as a desktop's hotkey would start it: a process for each capture. Where it
    // writes to the person is not known here: its overlay counts as seen with its frozen picture.
    for (int run = 0; run < kPeerCaptures; ++run) {
        const auto before = watch.until_still({});
        const auto start = Clock::now();
        pimo_test_support::LineProcess flameshot({"/usr/bin/flameshot", "gui"}, home, true);
        auto drain = [&flameshot] {
            (void)flameshot.line([](std::string_view) { return false; }, 1ms);
        };
        const auto ms = overlay_seen(watch, start, before, std::nullopt, picture, drain);
        if (ms)
            peer.push_back(*ms);
        watch.chord({XK_Escape});
        if (!flameshot.exit_code(10s)) {
            std::fprintf(stderr, "flameshot gui did not end on Escape\n");
            status = 1;
            break;
        }
    }
    std::filesystem::remove_all(home);

    std::printf("Capture hotkey to overlay seen, 2 x %dx%d monitors, the real program\n", kWidth,
                kHeight);
    print_row("first capture after the start:", first, 1);
    print_row("later captures:", later, kLaterCaptures);
    print_row("flameshot gui, start to overlay:", peer, kPeerCaptures);
    const double later_ms = pimo_bench::spread_of(later).median,
                 peer_ms = pimo_bench::spread_of(peer).median;
    std::printf("  ratio flameshot / ours (later captures): %.2fx\n", peer_ms / later_ms);
    std::printf("  goals: first 250 ms or less, later 100 ms or less, faster than the peer\n");
    pimo_bench::print_load_average();
    return status;
}
