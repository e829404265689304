// The x11 area's bridge functions: the toolbar title bar, the window list for window selection,
// the work-window controller, the displays, the keys typed in menus and the quit requests.
#include <algorithm>
#include <string>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/AppObservers.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/MenuKeys.hpp"
#include "platform-linux/native/src/x11/WindowLifecycle.hpp"
#include "platform-linux/native/src/x11/WindowList.hpp"
#include "platform-linux/native/src/x11/WorkWindows.hpp"

using namespace pimo_capture_native;

// On X11 the window manager draws the title bar above the page: GTK 3 cannot lay a page under it,
// so installing changes nothing.
extern "C" void vq_install_toolbar_title_bar(GtkWindow* window) {
    pimo_capture_native::withShellWindow(window, [](GtkWindow*) {});
}

// The whole list is gathered before the first callback, so false means the callback never ran.
// Names and titles go out as a pointer and a byte length into strings that die when this function
// returns; a callback that needs them longer must copy them.
extern "C" bool vq_list_windows(void* context, vq_window_callback window) {
    std::vector<pimo_capture_native::WindowInfo> windows;
    try {
        windows = pimo_capture_native::visibleWindows();
    } catch (...) {
        return false;  // out of memory: nothing may unwind into the caller
    }
    auto bytes = [](const std::string& text) {
        return reinterpret_cast<const std::uint8_t*>(text.data());
    };
    for (const auto& each : windows)
        window(context, each.id.value, each.bounds.x, each.bounds.y, each.bounds.width,
               each.bounds.height, bytes(each.app_name),
               static_cast<intptr_t>(each.app_name.size()), bytes(each.title),
               static_cast<intptr_t>(each.title.size()));
    return true;
}

using pimo_capture_native::WindowPresentation;

extern "C" {

uint64_t vq_begin_work_window(const char* key, bool foreground) {
    // A null key becomes an empty label, since a `std::string` must not be built from null. The
    // lambda can hold `label` by reference because its result is returned here, so it has run
    // before `label` goes.
    std::string label = key ? key : "";
    return pimo_capture_native::onMainThread(
        [&] { return WindowPresentation::shared().begin(label, foreground); });
}

bool vq_work_window_pending(uint64_t request) {
    return pimo_capture_native::onMainThread(
        [&] { return WindowPresentation::shared().isPending(request); });
}

void vq_cancel_work_window(uint64_t request) {
    pimo_capture_native::onMainThread([&] { WindowPresentation::shared().cancel(request); });
}

bool vq_work_window_current(uint64_t request) {
    return pimo_capture_native::onMainThread(
        [&] { return WindowPresentation::shared().isCurrent(request); });
}

bool vq_present_work_window(GtkWindow* window, uint64_t request) {
    return pimo_capture_native::withShellWindow(window, [&](GtkWindow* shell) {
        return WindowPresentation::shared().present(shell, request);
    });
}

bool vq_reopen_work_window(void) {
    // Unlike the `onMainThread` calls above, this one does not hand its work over: the caller must
    // already be on the main thread.
    pimo_capture_native::requireMainThread();
    return WindowPresentation::shared().reopen();
}

}  // extern "C"

extern "C" {

// Returns how many displays there are, not how many were written, so a caller can pass null to
// learn the count first, or see that its array was too small. With three monitors and a capacity
// of 2, two entries are written and 3 is returned. Failures give -1, which keeps them apart from
// an empty list.
intptr_t vq_list_displays(vq_display* displays, intptr_t capacity) try {
    auto connection = x11::connect();
    if (!connection)
        return -1;
    // The first star opens the `expected`, the second the `Lease`, which holds the connection
    // until the function returns.
    auto monitors = activeMonitors(**connection);
    if (!monitors)
        return -1;
    if (displays != nullptr) {
        int scale = desktopScale(**connection);
        // A negative capacity counts as 0; cast directly, -1 would become the largest `size_t` and
        // lift the limit.
        auto room = static_cast<std::size_t>(std::max<intptr_t>(capacity, 0));
        auto written = std::min(monitors->size(), room);
        for (std::size_t i = 0; i < written; ++i) {
            const auto& monitor = (*monitors)[i];
            auto points = toPoints(monitor.bounds, scale);
            displays[i] = {monitor.id,   points.x,      points.y,
                           points.width, points.height, static_cast<double>(scale)};
        }
    }
    return static_cast<intptr_t>(monitors->size());
} catch (...) {
    return -1;  // out of memory: nothing may unwind into the caller
}

// 0 covers every case without an answer: no connection, no readable monitors, a pointer on none of
// them, or an exception.
uint32_t vq_display_under_cursor(void) try {
    auto connection = x11::connect();
    if (!connection)
        return 0;
    auto monitors = activeMonitors(**connection);
    if (!monitors)
        return 0;
    auto held = monitorAtPointer(**connection, *monitors);
    return held ? held->id : 0;
} catch (...) {
    return 0;
}

}  // extern "C"

extern "C" void vq_set_menu_key_handler(vq_menu_key_callback callback) {
    pimo_capture_native::requireMainThread();
    pimo_capture_native::MenuKeys::setHandler(callback);
    pimo_capture_native::MenuKeys::install();
}

// Main thread only. The same callback goes to both `Focus` and `WindowLifecycle`, after the
// observers are installed and the controller has been touched.
extern "C" void vq_set_window_lifecycle_handler(vq_window_lifecycle_callback callback) {
    pimo_capture_native::requireMainThread();
    pimo_capture_native::AppObservers::install();
    // The work-window controller follows the windows from start-up on, before any capture.
    pimo_capture_native::WindowPresentation::shared();
    pimo_capture_native::Focus::setHandler(callback);
    pimo_capture_native::WindowLifecycle::setQuitHandler(callback);
}
