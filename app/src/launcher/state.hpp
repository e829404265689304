// Starting captures from the launcher and the tray: what the launcher page shows, the capture
// tool it saves, and the admission of a launch (refused while quitting, while a capture session is
// open or while a recording is in hand), which hands the capture to the capture session or to the
// recording selection.
#pragma once

#include <expected>
#include <functional>
#include <vector>

#include "app/src/ipc/error.hpp"
#include "app/src/launcher/launcher.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/recording.hpp"
#include "core/src/shortcuts.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_lib::ipc {
class Catalogue;
}
namespace pimo_capture_lib::tray {
class MenuRefresh;
}
namespace pimo_capture_lib::shell {
class AppState;
}
namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::launcher {

using pimo_capture_core::capture::CaptureMode;
using pimo_capture_core::settings::CaptureTool;

// What a launch hands on to the recording, filled in at set-up when the recording lands (managed
// state; the recording includes this module, so it cannot be called directly); an owner not set
// is logged. `recording` reads the recording's snapshot. A screenshot begins its capture directly.
struct Launchers {
    std::function<void(CaptureMode)> begin_recording_selection{};
    std::function<pimo_capture_core::recording::RecordingSnapshot()> recording{};
};

// The recording's snapshot through `Launchers`, idle while none reports.
pimo_capture_core::recording::RecordingSnapshot recording_of_app(
    pimo_framework::application::Application& app);

// Region → region, ActiveWindow → activeWindow, Screen → fullScreen.
CaptureMode mode_of(CaptureSource source);

// One entry per source whose capture action has a working chord, in source order, with its
// symbol label.
std::vector<LauncherShortcut> collect_shortcuts(
    const pimo_capture_core::shortcuts::Shortcuts& working);

// Whether a launch may start now: `busy` while quitting, with a session open or a recording in
// hand (Selecting to Finalizing).
std::expected<void, ipc::IpcError> admission(bool accepts_work, bool session_open,
                                             pimo_capture_core::recording::RecordingPhase phase);

// The body of `capture_launcher_state`.
CaptureLauncherState state(pimo_framework::application::Application& app);

// Saves the tool (the tray's menu is rebuilt either way) and tells every page; blocking pool.
std::expected<void, ipc::IpcError> select_tool(pimo_framework::application::Application& app,
                                               tray::MenuRefresh& tray_menu, CaptureTool tool);

// Serves the launcher's and the capture session's commands.
void serve(ipc::Catalogue& catalogue);

// The body of `launch_capture` and of the tray's launch entries. Screen capture is always granted
// on X11, so `permissionDenied` never comes.
std::expected<void, ipc::IpcError> launch(pimo_framework::application::Application& app,
                                          launcher::CaptureTool tool,
                                          launcher::CaptureSource source);

// The capture-start worker, handed a screenshot session's admission by `capture::begin`: on the
// blocking pool of `tasks` and under the transition lock of `state`, freezes the displays and
// announces the session, or gives the focus token back (recording in hand, token superseded,
// capture refused).
void start_on_worker(pimo_framework::application::Application& app,
                     shell::tasks::TaskRuntime& tasks, shell::AppState& state, std::uint64_t token,
                     launcher::CaptureMode mode, bool exclude_own_windows);

}  // namespace pimo_capture_lib::launcher
