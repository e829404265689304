// A screenshot of a 3840 × 2160 X screen showing a desktop-like picture saved to a PNG: the screen
// grabbed, cut to a selection of the whole display, encoded and written durably (a flushed
// temporary file moved into place), each step timed; `scrot -o` grabs, encodes and writes a PNG
// of the same screen, the two taking turns round by round. Prints the median milliseconds of
// each, the sizes of the two files and the ratio against scrot.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/desktop_picture.hpp"
#include "bench/median.hpp"
#include "bench/root_picture.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/src/capture.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"
#include "project-storage/src/image.hpp"

namespace {

using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

// The screen, the single monitor, the painted picture and the crop rectangle all take their size
// from these two constants, so the selection stays equal to the whole frame when they change.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 9;

}  // namespace

int main() {
    XDesktopOptions options;
    options.width = kWidth;
    options.height = kHeight;
    // One monitor spans the whole screen from its origin. The timed code accepts a capture only
    // when it holds exactly one frame, so a second frame would fail the run.
    options.monitors = {{"M", 0, 0, kWidth, kHeight, true}};
    options.windowManager = false;
    XDesktop desktop(options);
    // At the warn level spdlog drops info, debug and trace messages, which would otherwise add
    // logging work to the timed steps.
    pimo_capture_native::log::logger(pimo_capture_native::log::target("capture"))
        .set_level(spdlog::level::warn);
    pimo_bench::RootPicture picture(pimo_bench::desktop_picture(kWidth, kHeight), kWidth, kHeight,
                                    {{0, 0}});
    // The process id keeps two benchmarks running at once from writing to, and finally deleting,
    // the same directory.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("bench-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    struct Figures {
        double grab = 0, crop = 0, encode = 0, write = 0;
        pimo_bench::Spread ours, scrot;
        std::uintmax_t ours_bytes = 0, scrot_bytes = 0;
        bool ok = false;
    };
    // The work runs on its own thread and borrows the picture and the scratch path by reference.
    // That holds because main waits in get() before either goes away; get() also rethrows an
    // exception from the thread.
    auto measured = std::async(std::launch::async, [&] {
        Figures figures;
        const auto target = scratch / "ours.png";
        const auto shot = scratch / "scrot.png";
        const std::string command = "scrot -o " + shot.string();
        // From here the flag can only fall: later assignments either set it to false or combine it
        // with its old value. One bad round therefore fails the whole run.
        bool ok = picture.shown();
        std::vector<double> grabs, crops, encodes, writes;
        // A step's time, from the end of the one before.
        auto step = [](std::vector<double>& times, std::chrono::steady_clock::time_point& start) {
            // The clock is read again after the push, so growing the vector is not charged to the
            // next step.
            times.push_back(pimo_bench::elapsed_ms(start));
            start = std::chrono::steady_clock::now();
        };
        // Each side is a pair: the first callable deletes the previous round's file, the second
        // makes a new one. Removing a file that is not there is no error, so the first round needs
        // no special case. The results are read back in this order, ours at index 0 and scrot at
        // 1.
        const auto spreads = pimo_bench::interleaved_ms(
            kRuns, {{[&] { std::filesystem::remove(target); },
                     [&] {
                         auto start = std::chrono::steady_clock::now();
                         auto frames =
                             pimo_capture_platform_linux::capture::capture_all_displays(false);
                         step(grabs, start);
                         if (!frames || frames->size() != 1) {
                             ok = false;
                             return;
                         }
                         auto selection = (*frames)[0].image.crop(0, 0, kWidth, kHeight);
                         step(crops, start);
                         if (!selection) {
                             ok = false;
                             return;
                         }
                         auto png = selection->encode_png();
                         step(encodes, start);
                         // A failed encoding short-circuits past the write and leaves this false.
                         // The span only points into the encoded bytes, which stay alive until the
                         // block ends.
                         const bool written =
                             png && pimo_capture_project_storage::image::write_image_export(
                                        target, std::as_bytes(std::span(*png)));
                         step(writes, start);
                         ok = ok && written;
                     }},
                    {[&] { std::filesystem::remove(shot); },
                     [&] { ok = std::system(command.c_str()) == 0 && ok; }}});
        figures.ours = spreads[0];
        figures.scrot = spreads[1];
        // Each step gets its own median, so the four need not add up to the median of the whole
        // save. Steps of 1, 2, 9 and 9, 2, 1 ms have medians of 2 and 2, yet the rounds total 10,
        // 4 and 10, with a median of 10.
        figures.grab = pimo_bench::spread_of(grabs).median;
        figures.crop = pimo_bench::spread_of(crops).median;
        figures.encode = pimo_bench::spread_of(encodes).median;
        figures.write = pimo_bench::spread_of(writes).median;
        // Both files must exist before their sizes are read, since file_size throws on a missing
        // path.
        figures.ok = ok && std::filesystem::exists(shot) && std::filesystem::exists(target);
        if (figures.ok) {
            figures.ours_bytes = std::filesystem::file_size(target);
            figures.scrot_bytes = std::filesystem::file_size(shot);
        }
        return figures;
    });
    const auto figures = measured.get();
    // The sizes are already in the figures, so the directory can go before the result is checked,
    // and a failed run is cleaned up too.
    std::filesystem::remove_all(scratch);
    if (!figures.ok) {
        std::fprintf(stderr, "the save or scrot failed\n");
        return 1;
    }
    std::printf("A %dx%d desktop-like screen to a PNG file, median of %d interleaved rounds\n",
                kWidth, kHeight, kRuns);
    std::printf("  %-40s %7.1f ms (%.1f-%.1f)  %9ju bytes\n",
                "scrot -o (grab, encode, write):", figures.scrot.median, figures.scrot.min,
                figures.scrot.max, figures.scrot_bytes);
    std::printf("  %-40s %7.1f ms (%.1f-%.1f)  %9ju bytes (%.1f%% of scrot's)\n",
                "ours (grab, crop, encode, durable write):", figures.ours.median, figures.ours.min,
                figures.ours.max, figures.ours_bytes,
                100.0 * double(figures.ours_bytes) / double(figures.scrot_bytes));
    std::printf("    %-38s %7.1f ms\n", "grab of the screen:", figures.grab);
    std::printf("    %-38s %7.1f ms\n", "crop to the selection:", figures.crop);
    std::printf("    %-38s %7.1f ms\n", "PNG encoding:", figures.encode);
    std::printf("    %-38s %7.1f ms\n", "write, flush and place:", figures.write);
    // Scrot's time is on top, so a larger number favours our save: 400 ms against 100 ms prints
    // 4.00x.
    std::printf("  ratio scrot / ours: %.2fx (goal: 4x or more)\n",
                figures.scrot.median / figures.ours.median);
    pimo_bench::print_load_average();
    return 0;
}
