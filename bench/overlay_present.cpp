// Puts the capture overlays on two 3840 × 2160 monitors the way a hotkey does, split into its
// stages: capturing the displays, making and configuring one overlay window per monitor, and the
// first paint of each with its frozen backdrop, staged and revealed. In the same run a plain Xlib
// client maps one override-redirect window per monitor and `XPutImage`s the same frames. Prints
// the median milliseconds of each and the ratio against the plain client.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/median.hpp"
#include "bench/shared_frames.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/src/capture.hpp"
#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

using pimo_bench::SharedFrames;
using pimo_capture_platform_linux::testing::XDesktop;
using pimo_capture_platform_linux::testing::XDesktopOptions;

// Size of one monitor. A frame holds 3840 × 2160 = 8,294,400 pixels, about 33 MB at four bytes
// each.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
// An odd number, so the sorted times have a true middle: index 7 / 2 = 3, the fourth of seven.
constexpr int kRuns = 7;

// Shared between the draw handler, which raises it, and presentOverlays, which resets it and waits
// on it. Both run on the thread that iterates the main loop.
int painted = 0;

// Returning FALSE lets the draw signal go on to further handlers instead of ending it here.
gboolean countPaint(GtkWidget*, cairo_t*, gpointer) {
    ++painted;
    return FALSE;
}

// Our overlays: made, configured, given their backdrops, staged, revealed and painted.
struct OverlayTimes {
    double create = 0;
    double paint = 0;
};

// Three time stamps split the work into two adjoining stages, so their sum covers everything from
// the first window to the last paint. Taking the windows down comes after the last stamp.
OverlayTimes presentOverlays(const SharedFrames& frames) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    std::vector<GtkWindow*> windows;
    for (const auto& frame : frames) {
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        pimo_capture_native::CaptureWindowAdmission::configure(window, frame->display.id.value);
        // Connected after the default handler, so a paint is counted once the widget has drawn
        // itself.
        g_signal_connect_after(window, "draw", G_CALLBACK(&countPaint), nullptr);
        windows.push_back(window);
    }
    auto created = Clock::now();
    painted = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // As the program does: drawn from the server when the capture kept the frame there.
        pimo_capture_platform_linux::window::set_overlay_backdrop(
            windows[i], frames[i], pimo_capture_core::ports::DimColor{0, 0, 0, 0.42});
        pimo_capture_native::CaptureWindowAdmission::stage(windows[i]);
        pimo_capture_native::CaptureWindowAdmission::setRevealed(windows[i], true);
    }
    // The TRUE makes each iteration sleep until there is an event, so waiting burns no processor
    // time. The loop has no time limit.
    while (painted < static_cast<int>(windows.size()))
        g_main_context_iteration(nullptr, TRUE);
    // Waits until the X server has worked through the requests sent so far. Without it the time
    // would end when drawing was sent, not when it was carried out.
    gdk_display_sync(gdk_display_get_default());
    auto done = Clock::now();
    for (auto* window : windows)
        gtk_widget_destroy(GTK_WIDGET(window));
    // Handles the events left over from destroying the windows, so they don't fall into the next
    // run's times.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto ms = [](auto from, auto to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    return {ms(start, created), ms(created, done)};
}

// The plain client: one override-redirect window per monitor, the frame converted to the
// server's pixels and put with XPutImage.
void plainClient(Display* display, const SharedFrames& frames) {
    std::vector<Window> windows;
    for (const auto& frame : frames) {
        XSetWindowAttributes attributes{};
        // The server maps such a window at once, without asking a window manager, so the picture
        // put next lands in a window that is already mapped.
        attributes.override_redirect = True;
        const auto& bounds = frame->display.bounds;
        Window window =
            XCreateWindow(display, DefaultRootWindow(display), int(bounds.x), int(bounds.y),
                          unsigned(bounds.width), unsigned(bounds.height), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        const auto& image = frame->image;
        std::vector<std::uint32_t> pixels(std::size_t{image.width()} * image.height());
        const std::uint8_t* from = image.pixels().data();
        for (auto& pixel : pixels) {
            // Packs red, green and blue into one number and skips the fourth byte: 0x10, 0x20,
            // 0x30 becomes 0x102030.
            pixel = (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
            from += 4;
        }
        // The image only borrows the vector's memory. The last 0 lets Xlib work out the row length
        // from the width and the 32-bit padding.
        XImage* put = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24,
                                   ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                   image.width(), image.height(), 32, 0);
        XPutImage(display, window, DefaultGC(display, DefaultScreen(display)), put, 0, 0, 0, 0,
                  image.width(), image.height());
        // XDestroyImage would free the data as well, but the vector owns it; clearing the pointer
        // prevents a double free.
        put->data = nullptr;
        XDestroyImage(put);
        windows.push_back(window);
    }
    // The counterpart of gdk_display_sync above: Xlib buffers requests, and this waits until the
    // server has processed them.
    XSync(display, False);
    for (Window window : windows)
        XDestroyWindow(display, window);
    XSync(display, False);
}

}  // namespace

int main() {
    XDesktopOptions options;
    // The monitors stand side by side, so the desktop is 7680 × 2160 and the second begins at x =
    // 3840.
    options.width = 2 * kWidth;
    options.height = kHeight;
    options.monitors = {{"A", 0, 0, kWidth, kHeight, true},
                        {"B", kWidth, 0, kWidth, kHeight, false}};
    options.windowManager = false;
    XDesktop desktop(options);
    // Must be set before gtk_init_check, because GDK chooses its backend when it opens the
    // display.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display for GTK\n");
        return 1;
    }
    // Keeps messages below warning level from being written during the timed runs.
    pimo_capture_native::log::logger(pimo_capture_native::log::target("capture"))
        .set_level(spdlog::level::warn);

    SharedFrames frames;
    // Each run replaces the frames, and the last set is what both clients below show.
    double capture =
        pimo_bench::median_ms(kRuns, [&] { frames = pimo_bench::capture_on_worker(); });
    if (frames.size() != 2) {
        std::fprintf(stderr, "the capture did not give two frames\n");
        return 1;
    }
    std::vector<double> creates, paints;
    // The returned median is ignored because it would cover the teardown too; the two stages are
    // collected separately instead.
    pimo_bench::median_ms(kRuns, [&] {
        auto times = presentOverlays(frames);
        creates.push_back(times.create);
        paints.push_back(times.paint);
    });
    // The stages are sorted apart, so the two medians may come from different runs.
    std::sort(creates.begin(), creates.end());
    std::sort(paints.begin(), paints.end());
    double create = creates[creates.size() / 2];
    double paint = paints[paints.size() / 2];
    Display* display = XOpenDisplay(desktop.display().c_str());
    double plain = pimo_bench::median_ms(kRuns, [&] { plainClient(display, frames); });
    XCloseDisplay(display);

    // The capture stays out of the ratio, since the plain client is handed finished frames as
    // well. With 10 ms to create, 30 ms to paint and 20 ms for the plain client, it prints 2.00x.
    double ours = create + paint;
    std::printf("Overlays on two %dx%d monitors, median of %d runs\n", kWidth, kHeight, kRuns);
    std::printf("  %-46s %7.1f ms\n", "capture of both displays:", capture);
    std::printf("  %-46s %7.1f ms\n", "overlay windows made and configured:", create);
    std::printf("  %-46s %7.1f ms\n", "backdrops, staged, revealed, first paint:", paint);
    std::printf("  %-46s %7.1f ms\n", "plain Xlib client (map + XPutImage):", plain);
    std::printf("  windows and first paint: %.2fx the plain client's time\n", ours / plain);
    pimo_bench::print_load_average();
    return 0;
}
