// A screenshot saved to a PNG on a 3840 × 2160 X screen: the frozen frame (taken once, as the
// overlay holds it) cut to a selection of the whole display, encoded and written durably (a
// flushed temporary file moved into place), each step timed; in the same run `scrot -o` writes
// a PNG of the same screen. Prints the median milliseconds of each and the ratio against scrot.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <unistd.h>

#include "bench/median.hpp"
#include "platform-linux/native/src/NativeLog.hpp"
#include "platform-linux/src/capture.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"
#include "project-storage/src/image.hpp"

namespace {

using pimo_capture_platform_linux::testing::TestWindow;
using pimo_capture_platform_linux::testing::WindowClient;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 9;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main() {
    XDesktopOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.monitors = {{"M", 0, 0, kWidth, kHeight, true}};
    options.windowManager = false;
    XDesktop desktop(options);
    pimo_capture_native::log::logger(pimo_capture_native::log::target("capture"))
        .set_level(spdlog::level::warn);
    // Something to encode: windows of several colours over the root.
    WindowClient windows({TestWindow(0, 0, 1800, 1000, 0x3366cc, "A"),
                          TestWindow(1700, 300, 2000, 1500, 0xcc3300, "B"),
                          TestWindow(400, 1200, 1200, 900, 0x22aa55, "C")});
    const auto scratch =
        std::filesystem::temp_directory_path() / ("bench-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    int status = 0;

    auto measured = std::async(std::launch::async, [&] {
        auto frames = pimo_capture_platform_linux::capture::capture_all_displays(false);
        struct Figures {
            double crop = 0, encode = 0, write = 0, total = 0, scrot = 0;
            bool ok = false;
        } figures;
        if (!frames || frames->size() != 1)
            return figures;
        const auto& frame = (*frames)[0].image;
        const auto target = scratch / "ours.png";
        bool ok = true;
        std::vector<double> crops, encodes, writes;
        figures.total = pimo_bench::median_ms(
            kRuns, [&] { std::filesystem::remove(target); },
            [&] {
                auto start = std::chrono::steady_clock::now();
                auto selection = frame.crop(0, 0, kWidth, kHeight);
                crops.push_back(since(start));
                start = std::chrono::steady_clock::now();
                auto png = selection->encode_png();
                encodes.push_back(since(start));
                start = std::chrono::steady_clock::now();
                auto written = pimo_capture_project_storage::image::write_image_export(
                    target, std::as_bytes(std::span(*png)));
                writes.push_back(since(start));
                ok = ok && selection && png && written;
            });
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        figures.crop = median(crops);
        figures.encode = median(encodes);
        figures.write = median(writes);

        const auto shot = scratch / "scrot.png";
        const std::string command = "scrot -o " + shot.string();
        figures.scrot = pimo_bench::median_ms(
            kRuns, [&] { std::filesystem::remove(shot); },
            [&] { ok = std::system(command.c_str()) == 0 && ok; });
        figures.ok = ok && std::filesystem::exists(shot) && std::filesystem::exists(target);
        return figures;
    });
    auto figures = measured.get();
    if (!figures.ok) {
        std::fprintf(stderr, "the save or scrot failed\n");
        status = 1;
    } else {
        std::printf("A %dx%d screenshot to a PNG file, median of %d runs\n", kWidth, kHeight,
                    kRuns);
        std::printf("  %-46s %7.1f ms\n", "scrot -o (grab, encode, write):", figures.scrot);
        std::printf("  %-46s %7.1f ms\n", "ours, frozen frame to a durable PNG:", figures.total);
        std::printf("    %-44s %7.1f ms\n", "crop to the selection:", figures.crop);
        std::printf("    %-44s %7.1f ms\n", "PNG encoding:", figures.encode);
        std::printf("    %-44s %7.1f ms\n", "write, flush and place:", figures.write);
        std::printf("  ratio scrot / ours: %.2fx (goal: 4x or more)\n",
                    figures.scrot / figures.total);
    }
    std::filesystem::remove_all(scratch);
    return status;
}
