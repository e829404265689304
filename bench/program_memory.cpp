// The memory the real program holds as a person uses it: started on an X desktop of its own (two
// 3840 × 2160 monitors showing a desktop-like picture), then 100 screenshots through the capture
// hotkey, each seen on screen and cancelled with Escape. The resident and proportional sets of the
// program and every process it started (its web processes) are read at rest after the start,
// after the first capture, after the last, and after a rest. Then `flameshot` (Debian 12)
// on the same desktop: its resident process at rest, and after captures through `flameshot gui`.
// Goals: after 100 captures within 10 % of after the first; at rest at most 4 × the peer's
// resident set, all processes counted.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/median.hpp"
#include "bench/program_desktop.hpp"
#include "framework/tests/support/line_process.hpp"

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pimo_bench::kHint;

constexpr int kWidth = pimo_bench::ProgramDesktop::kWidth;
constexpr int kHeight = pimo_bench::ProgramDesktop::kHeight;
constexpr int kCaptures = 100;
constexpr int kPeerCaptures = 17;
// Longer than the program keeps frame memory after its last capture.
constexpr auto kRest = 25s;

// Kilobytes of a set of processes, and of each by its command name.
struct Memory {
    long resident_kb = 0;
    long proportional_kb = 0;
    int processes = 0;
    std::map<std::string, long> proportional_kb_of;
};

// `root` and every process below it, from each process's parent in /proc.
std::set<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent_of;
    if (DIR* folder = opendir("/proc")) {
        while (dirent* entry = readdir(folder)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            // The command name is in parentheses and may hold spaces: the fields after its end.
            const auto end = text.rfind(')');
            if (end == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(text.c_str() + end + 1, " %c %d", &state, &parent) == 2)
                parent_of[pid] = parent;
        }
        closedir(folder);
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parent_of)
            if (tree.contains(parent) && tree.insert(pid).second)
                grew = true;
    }
    return tree;
}

// Adds the proportional set of `pid` to `kb`.
bool memory_of_process(pid_t pid, long& kb) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    while (rollup >> key)
        if (key == "Pss:" && rollup >> value >> unit) {
            kb += value;
            return true;
        }
    return false;
}

Memory memory_of(pid_t root) {
    Memory total;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        long kb = 0;
        std::string unit;
        bool counted = false;
        while (rollup >> key) {
            if (key == "Rss:" && rollup >> kb >> unit) {
                total.resident_kb += kb;
                counted = true;
            } else if (key == "Pss:" && rollup >> kb >> unit) {
                total.proportional_kb += kb;
            }
        }
        total.processes += counted ? 1 : 0;
        std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        std::getline(name, command);
        (void)memory_of_process(pid, total.proportional_kb_of[command]);
    }
    return total;
}

void print_memory(const char* when, const Memory& memory) {
    std::printf("  %-34s resident %7.1f MB, proportional %7.1f MB (%d processes)\n", when,
                double(memory.resident_kb) / 1024, double(memory.proportional_kb) / 1024,
                memory.processes);
    std::printf("  %-34s", "");
    for (const auto& [command, kb] : memory.proportional_kb_of)
        std::printf(" %s %.1f MB", command.c_str(), double(kb) / 1024);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The number of captures may be given, for a shorter look.
    const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : kCaptures;
    pimo_bench::ProgramDesktop desktop("pimo-memory-bench");
    auto& watch = desktop.watch();
    const auto& home = desktop.home();
    const auto& picture = desktop.picture();
    if (!desktop.ready()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }

    int status = 0;
    int seen = 0;
    Memory started, first, last, rested;
    {
        pimo_test_support::LineProcess program({PIMO_CAPTURE_PROGRAM}, home, true);
        auto drain = [&program] {
            (void)program.line([](std::string_view) { return false; }, 1ms);
        };
        auto rest = [&](std::chrono::seconds how_long) {
            const auto until = Clock::now() + how_long;
            while (Clock::now() < until)
                drain();
        };
        if (!program.line(
                [](std::string_view line) { return line.find("set-up finished") != line.npos; },
                60s)) {
            std::fprintf(stderr, "the program did not finish its set-up\n");
            return 1;
        }
        watch.until_still(drain);
        rest(kRest);
        started = memory_of(program.pid());
        for (int run = 1; run <= captures; ++run) {
            const auto before = watch.until_still(drain);
            watch.chord({XK_Super_L, XK_Shift_L, XK_1});
            if (watch.overlay_seen(Clock::now(), before, kHint, picture, drain))
                ++seen;
            watch.chord({XK_Escape});
            if (run == 1 || run == captures) {
                watch.until_still(drain);
                const auto now = memory_of(program.pid());
                if (run == 1)
                    first = now;
                if (run == captures)
                    last = now;
            }
        }
        rest(kRest);
        rested = memory_of(program.pid());
        program.signal(SIGTERM);
        if (program.exit_code(30s) != 0) {
            std::fprintf(stderr, "the program did not end cleanly\n");
            status = 1;
        }
    }

    // The peer as its desktop runs it: its resident process, which `flameshot gui` asks for an
    // overlay over the session bus.
    Memory peer_started, peer_after;
    int peer_seen = 0;
    {
        pimo_test_support::LineProcess flameshot({"/usr/bin/flameshot"}, home, true);
        auto drain = [&flameshot] {
            (void)flameshot.line([](std::string_view) { return false; }, 1ms);
        };
        watch.until_still(drain);
        std::this_thread::sleep_for(5s);
        peer_started = memory_of(flameshot.pid());
        for (int run = 0; run < kPeerCaptures; ++run) {
            const auto before = watch.until_still(drain);
            pimo_test_support::LineProcess gui({"/usr/bin/flameshot", "gui"}, home, true);
            if (watch.overlay_seen(Clock::now(), before, std::nullopt, picture, drain))
                ++peer_seen;
            watch.chord({XK_Escape});
            (void)gui.exit_code(10s);
        }
        watch.until_still(drain);
        peer_after = memory_of(flameshot.pid());
        flameshot.signal(SIGTERM);
        (void)flameshot.exit_code(10s);
    }

    std::printf("Memory of the real program and its web processes, 2 x %dx%d monitors\n", kWidth,
                kHeight);
    print_memory("at rest after the start:", started);
    print_memory("after the first capture:", first);
    print_memory(("after " + std::to_string(captures) + " captures:").c_str(), last);
    print_memory("at rest after them:", rested);
    std::printf("  overlay seen in %d of %d captures\n", seen, captures);
    print_memory("flameshot at rest:", peer_started);
    print_memory("flameshot after its captures:", peer_after);
    std::printf("  flameshot's overlay seen in %d of %d captures\n", peer_seen, kPeerCaptures);
    if (first.proportional_kb > 0)
        std::printf("  after %d / after the first (proportional): %.2fx (goal 1.10x or less)\n",
                    captures, double(last.proportional_kb) / double(first.proportional_kb));
    if (peer_started.resident_kb > 0)
        std::printf("  ours at rest / flameshot at rest (resident): %.1fx (goal 4x or less)\n",
                    double(rested.resident_kb) / double(peer_started.resident_kb));
    pimo_bench::print_load_average();
    return status;
}
