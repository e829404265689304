// The shell's platform layer: the native calls the shell makes, each on the main thread, either
// through the framework's funnel or at once when the caller is already there. Failures are
// logged here and never reach the caller.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_core::ports {
class Toasts;
}

namespace pimo_capture_platform_linux {
class LinuxPlatform;
}

namespace pimo_capture_lib::shell::platform {

// The adapter to the native module that `AppState` holds (whose header completes its type); any
// thread once the application state is set up.
std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform> adapter(
    const pimo_framework::application::Application& app);

// The native window of the framework window `label` (main thread).
std::expected<GtkWindow*, std::string> native_window(
    const pimo_framework::application::Application& app, std::string_view label);

// Main thread: calls `call` with the native window of `label`. A window that is gone logs
// "no GTK window for {label}: {error}", drops `call` with what it holds, and answers false.
bool with_native_window(const pimo_framework::application::Application& app, std::string_view label,
                        std::move_only_function<void(GtkWindow*)> call);

// A toast; `success` false gives the warning style. Any thread.
void show_toast(pimo_framework::application::Application& app, std::string title,
                std::optional<std::string> detail, bool success);
// The same through `toasts` at once, on the main thread.
void show_toast_now(pimo_capture_core::ports::Toasts& toasts, std::string_view title,
                    std::optional<std::string> detail, bool success);

// The recording HUD's state text, applied on the main thread; any thread.
void update_recording_hud(pimo_framework::application::Application& app, std::string state_json);
// Turns the running recording's camera off or on, on the main thread; any thread.
void toggle_recording_camera(pimo_framework::application::Application& app);

// The output code's shared helpers: whether `name` in `folder` exists, and a failure's text as
// the core's platform error.
bool file_name_taken(const std::filesystem::path& folder, const std::filesystem::path& name);
pimo_capture_core::Error platform_error(std::string_view display);

}  // namespace pimo_capture_lib::shell::platform
