// The memory a screenshot leaves behind on two 3840 × 2160 monitors: each run freezes both
// displays on a worker, gives each overlay window its backdrop, crops and encodes a selection on
// a worker, then ends the capture as the program does (backdrops dropped, frames released). The
// resident set is read at rest before the first capture, after one and after many, in a process
// of its own per heap policy: glibc's own (the program's), large blocks in mappings of their own,
// and those with `malloc_trim` after every capture. Also prints the median freeze.
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "bench/shared_frames.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/src/capture.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

namespace {

using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kMany = 30;

enum class Policy { Glibc, OwnMappings, OwnMappingsTrimmed };
constexpr const char* kPolicyNames[] = {"glibc's own", "large blocks in own mappings",
                                        "own mappings + malloc_trim"};

// Resident megabytes from /proc/self/status: all, anonymous, shared memory.
struct Resident {
    double total = 0, anonymous = 0, shared = 0;
};

Resident resident() {
    std::ifstream file("/proc/self/status");
    Resident read;
    std::string key;
    double kilobytes = 0;
    while (file >> key) {
        if (key == "VmRSS:" || key == "RssAnon:" || key == "RssShmem:") {
            file >> kilobytes;
            (key == "VmRSS:"     ? read.total
             : key == "RssAnon:" ? read.anonymous
                                 : read.shared) = kilobytes / 1024;
        }
        file.ignore(1 << 10, '\n');
    }
    return read;
}

void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// One screenshot as the program takes it, ended; the milliseconds of its freeze.
double screenshot(const std::vector<GtkWindow*>& overlays, Policy policy) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    auto frames = pimo_bench::capture_on_worker();
    double freeze_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // As the program does: the frame lent until the overlay lets it go, drawn from the server
    // when the capture kept it there.
    for (std::size_t i = 0; i < frames.size() && i < overlays.size(); ++i)
        pimo_capture_platform_linux::window::set_overlay_backdrop(
            overlays[i], frames[i], pimo_capture_core::ports::DimColor{0, 0, 0, 0.42});
    settle();
    std::async(std::launch::async, [&frames] {
        if (auto selection = frames.front()->image.crop(100, 100, 1920, 1080))
            (void)selection->encode_png();
    }).get();
    pimo_capture_native::CaptureWindowAdmission::hide();
    frames.clear();
    settle();
    if (policy == Policy::OwnMappingsTrimmed)
        malloc_trim(0);
    return freeze_ms;
}

int child(Policy policy) {
    // Left alone, glibc raises its mapping threshold to each large block freed (up to 32 MiB), so
    // after the first capture every 4K frame comes from the heap, which keeps it.
    if (policy != Policy::Glibc)
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display for GTK\n");
        return 1;
    }
    pimo_capture_native::log::logger(pimo_capture_native::log::target("capture"))
        .set_level(spdlog::level::warn);
    auto displays = pimo_capture_platform_linux::capture::displays();
    if (!displays || displays->size() != 2) {
        std::fprintf(stderr, "not two displays\n");
        return 1;
    }
    std::vector<GtkWindow*> overlays;
    for (const auto& display : *displays) {
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        pimo_capture_native::CaptureWindowAdmission::configure(window, display.id.value);
        overlays.push_back(window);
    }
    settle();
    Resident at_rest = resident();
    std::vector<double> freezes{screenshot(overlays, policy)};
    Resident after_one = resident();
    for (int i = 1; i < kMany; ++i)
        freezes.push_back(screenshot(overlays, policy));
    Resident after_many = resident();
    std::sort(freezes.begin(), freezes.end());
    std::printf("  %-30s %7.1f %7.1f %7.1f   %7.1f (%5.1f)   %6.1f ms\n", kPolicyNames[int(policy)],
                at_rest.total, after_one.total, after_many.total, after_many.anonymous,
                after_many.shared, freezes[freezes.size() / 2]);
    for (auto* window : overlays)
        gtk_widget_destroy(GTK_WIDGET(window));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--policy") == 0)
        return child(static_cast<Policy>(std::atoi(argv[2])));

    XDesktopOptions options;
    options.width = 2 * kWidth;
    options.height = kHeight;
    options.monitors = {{"A", 0, 0, kWidth, kHeight, true},
                        {"B", kWidth, 0, kWidth, kHeight, false}};
    options.windowManager = false;
    XDesktop desktop(options);
    std::printf("Resident set of a process taking screenshots of two %dx%d monitors, MB\n", kWidth,
                kHeight);
    std::printf("load average at the start: %s\n", pimo_bench::load_average_text().c_str());
    std::printf("  %-30s %7s %7s %7s   %7s %7s   %s\n", "heap policy", "rest", "1 shot",
                std::to_string(kMany).append(" shots").c_str(), "anon", "(shm)", "median freeze");
    int status = 0;
    for (int policy = 0; policy < 3; ++policy) {
        // A process of its own for each: a heap's history is what is measured.
        std::string command = std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --policy " + std::to_string(policy);
        if (std::system(command.c_str()) != 0)
            status = 1;
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", pimo_bench::load_average_text().c_str());
    return status;
}
