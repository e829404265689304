// The recording feature in the running application: `start_recording` and `finish_recording`,
// the set-up that puts the HUD's area record in place and takes the HUD's buttons, the
// publication of the recording state to the pages, the HUD and the tray, and the controls that
// the HUD, the tray and the hotkeys start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/src/ipc/error.hpp"
#include "app/src/recording/controls.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/recording.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_lib::ipc {
class Catalogue;
}

namespace pimo_capture_lib::recent {
struct Services;
}
namespace pimo_capture_lib::tray {
class MenuRefresh;
}
namespace pimo_capture_lib::shell {
class AppState;
}

namespace pimo_capture_lib::recording {

using pimo_framework::application::Application;

// Gives the recording, microphone and camera commands their bodies.
void serve(ipc::Catalogue& catalogue);

// Set-up: manages the empty `RecordingUi` and the environment over the recording of `state` that
// lists finished recordings in `recent` (null: none is listed), publishes to `tray_menu` and runs
// controls on the blocking pool of `tasks`, lets the capture shell cancel and publish the
// recording of a selection it closes, and registers the HUD's action handler.
std::expected<void, std::string> set_up(Application& app, shell::AppState& state,
                                        shell::tasks::TaskRuntime& tasks,
                                        std::shared_ptr<tray::MenuRefresh> tray_menu,
                                        std::shared_ptr<recent::Services> recent);

// The HUD's action handler: codes 0 to 4 start a control on the blocking pool of `tasks`, any
// other is logged.
void on_hud_action(Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t snapshot,
                   std::uint32_t code);

// What the controls and the start task reach in this application.
std::shared_ptr<const Environment> environment(Application& app);

// Emits `recording-changed` with the recording of `state`, updates the HUD (with the bounds `ui`
// holds for the recording, if any) and refreshes the tray's menu (first, whatever fails). Any
// thread; failures are logged.
void publish(Application& app, shell::AppState& state, tray::MenuRefresh& tray_menu,
             const RecordingUi* ui, std::uint32_t countdown);

// The body of `start_recording` on the blocking pool, over the recording's HUD record `ui` and
// its start tasks `starts` (null: the start is not tracked).
core::Result<void> prepare(Application& app, std::shared_ptr<tray::MenuRefresh> tray_menu,
                           std::shared_ptr<RecordingUi> ui, std::shared_ptr<StartTasks> starts,
                           core::capture::SessionId session,
                           const core::recording::RecordingTarget& target,
                           core::recording::options::RecordingOptions options);
// Main thread: closes the selection without cancelling its recording and starts the countdown
// (tracked in `starts`, if any); a selection already closed cancels the recording instead.
void start_on_main(Application& app, tray::MenuRefresh& tray_menu, const RecordingUi* ui,
                   StartTasks* starts, const HandOver& hand_over);

// Starts `control_on_worker` on the blocking pool of `tasks` and returns at once.
void spawn_control(Application& app, shell::tasks::TaskRuntime& tasks, RecordingId id,
                   RecordingControl control);
void control_on_worker(Application& app, RecordingId id, RecordingControl control);

// The recorder branch of a launch: takes capture focus and starts `select_on_worker` on the
// blocking pool of `tasks`, which under the transition lock of `state` begins the recording and
// its selection, or gives the focus back.
void begin_selection(Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                     std::shared_ptr<tray::MenuRefresh> tray_menu, core::capture::CaptureMode mode);
void select_on_worker(Application& app, shell::AppState& state, tray::MenuRefresh& tray_menu,
                      std::uint64_t token, core::capture::CaptureMode mode);

// At start-up, on the blocking pool: finishes the recordings an earlier run left unfinished (it
// was killed while recording, or could not save), saves them in "Videos" of the save folder
// unless they know their own place, lists them in Recent and says so in a toast; one that cannot
// be read is moved aside, and the toast says where. Listed in `recent` unless null.
void recover_interrupted(Application& app, shell::AppState& state, const recent::Services* recent);

// The tray's recording entry and the toggle-recording hotkey, over the recording of `state`; its
// work goes to the blocking pool of `tasks`.
void toggle(Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
            std::shared_ptr<tray::MenuRefresh> tray_menu);
// The toggle-camera hotkey: only while the recording of `state` is recording or paused.
void toggle_camera(Application& app, shell::AppState& state);

// Switches the launcher to the Recorder; a failure is logged and toasted. Blocking pool.
void select_recorder_on_worker(pimo_framework::application::Application& app,
                               tray::MenuRefresh& tray_menu);

}  // namespace pimo_capture_lib::recording
