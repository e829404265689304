/*
 * Carries the shell's native calls to the Linux adapter that AppState holds. Toast, HUD and camera
 * calls fetch the adapter on the calling thread, then pass a lambda to run_on_main_thread and log
 * if that reports failure. Window calls go through native_window, which returns an error text
 * instead of a null handle.
 */
#include "app/src/shell/platform.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/src/shell/failure_text.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/desktop.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::shell::platform {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::platform";

}  // namespace

std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform> adapter(
    const pimo_framework::application::Application& app) {
    // get stops the process when no AppState is managed yet, so the state must be registered
    // before any call that needs the adapter.
    return managed::of(app).get<AppState>().platform();
}

std::expected<GtkWindow*, std::string> native_window(
    const pimo_framework::application::Application& app, std::string_view label) {
    auto* window = app.window(label);
    if (!window)
        return std::unexpected("the window is closed");
    if (!window->native_handle())
        return std::unexpected("the window has no native window");
    return window->native_handle();
}

bool with_native_window(const pimo_framework::application::Application& app, std::string_view label,
                        std::move_only_function<void(GtkWindow*)> call) {
    auto window = native_window(app, label);
    if (!window) {
        log::error(kTarget, "no GTK window for {}: {}", label, window.error());
        return false;
    }
    // Runs before this function returns, so true means that the call has been made.
    call(*window);
    return true;
}

void show_toast(pimo_framework::application::Application& app, std::string title,
                std::optional<std::string> detail, bool success) {
    // The lambda owns the strings and a share of the adapter, so it does not depend on the
    // caller's arguments staying alive.
    auto shown = app.run_on_main_thread(
        [toasts = adapter(app), title = std::move(title), detail = std::move(detail), success] {
            show_toast_now(*toasts, title, detail, success);
        });
    if (!shown)
        log::error(kTarget, "failed to show a toast: {}", shown.error());
}

void show_toast_now(pimo_capture_core::ports::Toasts& toasts, std::string_view title,
                    std::optional<std::string> detail, bool success) {
    // A failure's detail may still carry an error's raw form: the person reads plain words.
    if (detail && !success)
        detail = shell::failure_text::readable(*detail);
    // A success detail arrives here untouched; only a failure's detail has been reworded.
    toasts.show_toast(title, detail, success);
}

void update_recording_hud(pimo_framework::application::Application& app, std::string state_json) {
    auto sent = app.run_on_main_thread([hud = adapter(app), state_json = std::move(state_json)] {
        hud->update_recording_hud(state_json);
    });
    if (!sent)
        log::error(kTarget, "recording HUD update failed: {}", sent.error());
}

void toggle_recording_camera(pimo_framework::application::Application& app) {
    auto sent = app.run_on_main_thread([hud = adapter(app)] { hud->toggle_recording_camera(); });
    if (!sent)
        log::error(kTarget, "recording camera toggle failed: {}", sent.error());
}

bool file_name_taken(const std::filesystem::path& folder, const std::filesystem::path& name) {
    struct stat metadata;
    // Any kind of entry counts, folders included. stat follows symbolic links and its errors all
    // read as false, so a link to a missing target does not count as taken.
    return ::stat((folder / name).c_str(), &metadata) == 0;
}

pimo_capture_core::Error platform_error(std::string_view display) {
    return pimo_capture_core::Error::platform(std::string(display));
}

}  // namespace pimo_capture_lib::shell::platform
