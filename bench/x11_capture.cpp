// Freezes a 3840 × 2160 X screen the way a screenshot does (the adapter's `capture_all_displays`:
// the display list, one MIT-SHM grab, the conversion into the frame's RGBA image) and, in the same
// run, the way a plain client would (XGetImage of the root through the socket, then the same
// conversion), the two taking turns round by round. Prints the median milliseconds of each and the
// speed ratio against the plain way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "bench/median.hpp"
#include "platform-linux/native/src/capture/CaptureBatch.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/src/capture.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRuns = 15;

// XGetImage of the whole root, converted into RGBA like a captured frame.
std::vector<std::uint8_t> plainGrab(Display* display) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    auto pixels = std::make_shared<pimo_capture_native::ScreenPixels>();
    pixels->data = reinterpret_cast<std::uint8_t*>(image->data);
    pixels->bytesPerLine = image->bytes_per_line;
    pixels->width = kWidth;
    pixels->height = kHeight;
    pixels->format = {image->bits_per_pixel, image->byte_order == MSBFirst, image->red_mask,
                      image->green_mask, image->blue_mask};
    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    pimo_capture_native::renderRGBA({1, pixels, {0, 0, kWidth, kHeight}, {}}, rgba.data(),
                                    static_cast<intptr_t>(rgba.size()));
    XDestroyImage(image);
    return rgba;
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

    // A screenshot blocks and is never taken on the main thread: a worker measures both ways.
    auto measured = std::async(std::launch::async, [&] {
        Display* display = XOpenDisplay(desktop.display().c_str());
        std::size_t frames = 0;
        const auto spreads = pimo_bench::interleaved_ms(
            kRuns, {{{},
                     [&] {
                         auto taken =
                             pimo_capture_platform_linux::capture::capture_all_displays(false);
                         frames = taken ? taken->size() : 0;
                     }},
                    {{}, [&] { plainGrab(display); }}});
        const double ours = spreads[0].median, plain = spreads[1].median;
        XCloseDisplay(display);
        return std::tuple{ours, plain, frames};
    });
    auto [ours, plain, frames] = measured.get();
    if (frames != 1) {
        std::fprintf(stderr, "the capture did not give one frame\n");
        return 1;
    }
    std::printf("Freezing a %dx%d X screen into RGBA, median of %d interleaved rounds\n", kWidth,
                kHeight, kRuns);
    std::printf("  %-44s %7.1f ms\n", "XGetImage of the root + conversion:", plain);
    std::printf("  %-44s %7.1f ms  %5.1fx the plain way's speed\n",
                "capture_all_displays (MIT-SHM + conversion):", ours, plain / ours);
    pimo_bench::print_load_average();
    return 0;
}
