/*
 * Passes overlay requests from the capture code to the shell's native adapter, turning a window
 * label into a GtkWindow on the way. Configuring an overlay and yielding focus are queued through
 * run_on_main_thread, and a failure to queue is only logged. The other calls look the window up
 * and reach the adapter directly, so their caller must already be on the main thread.
 */
#include "app/src/capture/platform.hpp"

#include "app/src/shell/platform.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::capture::platform {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::platform";

}  // namespace

void configure_overlay(Application& app, std::string label, std::uint32_t display_id) {
    // The label and display id are copied into the task, which may run after this call returns.
    // The window is looked up only when the task runs, so one closed in the meantime isn't reached
    // through an old pointer.
    auto scheduled = app.run_on_main_thread([&app, label, display_id] {
        shell::platform::with_native_window(
            app, label, [adapter = shell::platform::adapter(app), display_id](GtkWindow* window) {
                adapter->configure_overlay(window, display_id);
            });
    });
    if (!scheduled)
        log::error(kTarget, "failed to schedule overlay configuration: {}", scheduled.error());
}

void yield_focus(Application& app, std::uint32_t session) {
    auto scheduled = app.run_on_main_thread(
        [adapter = shell::platform::adapter(app), session] { adapter->yield_focus(session); });
    if (!scheduled)
        log::error(kTarget, "failed to yield focus: {}", scheduled.error());
}

void set_overlay_backdrop(Application& app, std::string_view label,
                          std::shared_ptr<const pimo_capture_core::ports::DisplayFrame> frame,
                          std::optional<DimColor> dim) {
    // The callback borrows the frame parameter by reference and moves it on to the adapter, so it
    // must run at most once and before this function returns.
    shell::platform::with_native_window(app, label, [&app, &frame, dim](GtkWindow* window) {
        shell::platform::adapter(app)->set_overlay_backdrop(window, std::move(frame), dim);
    });
}

void set_overlay_live_backdrop(Application& app, std::string_view label,
                               std::optional<DimColor> dim) {
    shell::platform::with_native_window(app, label, [&app, dim](GtkWindow* window) {
        shell::platform::adapter(app)->set_overlay_live_backdrop(window, dim);
    });
}

void set_overlay_revealed(Application& app, std::string_view label, bool revealed) {
    shell::platform::with_native_window(app, label, [&app, revealed](GtkWindow* window) {
        shell::platform::adapter(app)->set_overlay_revealed(window, revealed);
    });
}

void show_overlay_content(Application& app, std::string_view label) {
    shell::platform::with_native_window(app, label, [&app](GtkWindow* window) {
        shell::platform::adapter(app)->show_overlay_content(window);
    });
}

bool focus_overlay(Application& app, std::string_view label, std::uint32_t session) {
    auto window = shell::platform::native_window(app, label);
    // A missing window ends the test early: the answer is false and the adapter isn't called.
    return window && shell::platform::adapter(app)->focus_overlay(*window, session);
}

}  // namespace pimo_capture_lib::capture::platform
