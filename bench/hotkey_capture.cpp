// The capture hotkey as a person meets it: the real program started on an X desktop of its own
// (two 3840 × 2160 monitors side by side showing a desktop-like picture, openbox, a private
// session bus, a home of this run), Super+Shift+1 pressed through XTest, and the moment the
// overlay is seen read from the screen by a second client: from the press until the screen shows
// the frozen picture changed by the overlay (dimmed) and its hint written over it.
// The first capture after the start and the later ones (each cancelled with Escape), then
// `flameshot gui` on the same desktop in the same run, its start to its overlay. Before them, the
// detector's own delay: a plain window mapped over the watched picture until a read shows it.
// Prints median, fastest and slowest milliseconds of each, the X server's processor time per
// capture (the map, paints and repaints of the overlays cost it more than the program's own
// work), the goals and the load average.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/median.hpp"
#include "bench/program_desktop.hpp"
#include "framework/tests/support/line_process.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pimo_bench::kHint;

constexpr int kWidth = pimo_bench::ProgramDesktop::kWidth;
constexpr int kHeight = pimo_bench::ProgramDesktop::kHeight;
constexpr int kLaterCaptures = 7;
constexpr int kPeerCaptures = 5;
constexpr int kPlainWindows = 20;

// Prints the spread of `runs` and how many of `tries` showed an overlay.
void print_row(const char* what, const std::vector<double>& runs, int tries) {
    const auto spread = pimo_bench::spread_of(runs);
    std::printf("  %-36s %7.1f ms (%.1f-%.1f; overlay seen in %zu of %d)\n", what, spread.median,
                spread.min, spread.max, runs.size(), tries);
}

// Processor seconds, user and system, that process `pid` has used so far; 0 when unreadable.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, counted after the command name, which may hold spaces.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    // Another build of the program (an earlier one, to compare) may be named on the command line.
    const std::string program_path = argc > 1 ? argv[1] : PIMO_CAPTURE_PROGRAM;
    pimo_bench::ProgramDesktop desktop("pimo-hotkey-bench");
    auto& watch = desktop.watch();
    const auto& home = desktop.home();
    const auto& picture = desktop.picture();
    if (!desktop.ready()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    // How late the detector itself sees a change: a plain window mapped over the picture area.
    std::vector<double> plain;
    double longest_read = 0;
    for (int run = 0; run < kPlainWindows; ++run)
        if (auto seen = watch.plain_window_seen()) {
            plain.push_back(seen->first);
            longest_read = std::max(longest_read, seen->second);
        }

    int status = 0;
    std::vector<double> first, later, peer;
    // The X server's processor seconds from one press (the screen settled) to the next.
    std::vector<double> server_first, server_later;
    {
        pimo_test_support::LineProcess program({program_path}, home, true);
        // The program's log is read as it comes, so that a full pipe never holds it up; its own
        // timeline of each capture is printed beside the figures seen from outside.
        auto drain = [&program] {
            (void)program.line(
                [](std::string_view line) {
                    if (line.find("timeline (ms)") != line.npos)
                        std::printf("  program: %.*s\n", static_cast<int>(line.size()),
                                    line.data());
                    return false;
                },
                1ms);
        };
        if (!program.line(
                [](std::string_view line) { return line.find("set-up finished") != line.npos; },
                60s)) {
            std::fprintf(stderr, "the program did not finish its set-up\n");
            return 1;
        }
        double server_before = 0;
        for (int run = 0; run <= kLaterCaptures; ++run) {
            // Untimed: whatever the start or the last capture left on screen settles.
            const auto before = watch.until_clear(picture, drain);
            const double server_now = cpu_seconds(desktop.server_pid());
            if (run > 0)
                (run == 1 ? server_first : server_later).push_back(server_now - server_before);
            server_before = server_now;
            const auto start = Clock::now();
            watch.chord({XK_Super_L, XK_Shift_L, XK_1});
            if (auto ms = watch.overlay_seen(start, before, kHint, picture, drain))
                (run == 0 ? first : later).push_back(*ms);
            watch.chord({XK_Escape});
        }
        watch.until_still(drain);
        server_later.push_back(cpu_seconds(desktop.server_pid()) - server_before);
        program.signal(SIGTERM);
        if (program.exit_code(30s) != 0) {
            std::fprintf(stderr, "the program did not end cleanly\n");
            status = 1;
        }
    }

    // The peer starts as a desktop's hotkey would start it: a process for each capture. Where it
    // writes to the person is not known here: its overlay counts as seen with its frozen picture.
    for (int run = 0; run < kPeerCaptures; ++run) {
        const auto before = watch.until_clear(picture, {});
        const auto start = Clock::now();
        pimo_test_support::LineProcess flameshot({"/usr/bin/flameshot", "gui"}, home, true);
        auto drain = [&flameshot] {
            (void)flameshot.line([](std::string_view) { return false; }, 1ms);
        };
        const auto ms = watch.overlay_seen(start, before, std::nullopt, picture, drain);
        if (ms)
            peer.push_back(*ms);
        watch.chord({XK_Escape});
        if (!flameshot.exit_code(10s)) {
            std::fprintf(stderr, "flameshot gui did not end on Escape\n");
            status = 1;
            break;
        }
    }

    std::printf("Capture hotkey to overlay seen, 2 x %dx%d monitors, the real program\n", kWidth,
                kHeight);
    print_row("first capture after the start:", first, 1);
    print_row("later captures:", later, kLaterCaptures);
    print_row("flameshot gui, start to overlay:", peer, kPeerCaptures);
    const auto server_first_s = pimo_bench::spread_of(server_first).median;
    const auto server_later_s = pimo_bench::spread_of(server_later);
    std::printf("  X server processor time per capture: first %.2f s, later %.2f s (%.2f-%.2f)\n",
                server_first_s, server_later_s.median, server_later_s.min, server_later_s.max);
    const auto detector = pimo_bench::spread_of(plain);
    std::printf(
        "  detector, plain window mapped to seen: %.1f ms (%.1f-%.1f; longest read %.1f ms; "
        "seen in %zu of %d)\n",
        detector.median, detector.min, detector.max, longest_read, plain.size(), kPlainWindows);
    const double later_ms = pimo_bench::spread_of(later).median,
                 peer_ms = pimo_bench::spread_of(peer).median;
    std::printf("  ratio flameshot / ours (later captures): %.2fx\n", peer_ms / later_ms);
    std::printf("  goals: first 250 ms or less, later 100 ms or less, faster than the peer\n");
    pimo_bench::print_load_average();
    return status;
}
