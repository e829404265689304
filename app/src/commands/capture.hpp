// Capture launcher and capture session commands: their places in the catalogue, arguments and
// answers, for the dispatcher and the pages' bindings. The bodies come with the services that serve
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/launcher/launcher.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/settings.hpp"

namespace pimo_capture_lib::commands::capture {

namespace core = pimo_capture_core;

// The first value is the command's number in the one catalogue shared by all families, so a new
// command needs a number no other family uses.
inline constexpr ipc::Command<ipc::Run::Sync, launcher::CaptureLauncherState>
    capture_launcher_state{
        0, "capture_launcher_state", {}, "The capture launcher's current state."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, core::settings::CaptureTool>
    set_capture_tool{1, "set_capture_tool", {"tool"}, "Sets the launcher's capture tool."};
// The argument types pair with the names by position: CaptureTool with "tool", CaptureSource with
// "source". Reordering one list without the other would mislabel the arguments.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::settings::CaptureTool,
                              launcher::CaptureSource>
    launch_capture{2,
                   "launch_capture",
                   {"tool", "source"},
                   "Starts a capture with this tool from this source."};
// No session is an ordinary answer here, given as an empty optional and not as an error. The
// numbers jump from 2 to 17 because the settings, recording and permissions families hold 3 to 16.
inline constexpr ipc::Command<ipc::Run::Sync, std::optional<core::capture::SessionInfo>>
    active_session{17, "active_session", {}, "The capture session under way, if any."};
// The page sends the session id it drew for, so a late message from an earlier session can be told
// from one for the current session.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::capture::SessionId>
    overlay_rendered{18,
                     "overlay_rendered",
                     {"session"},
                     "Window. Sent by an overlay page once it has drawn this session's interface "
                     "(selection, hint, toolbars); the native backdrop has shown the frozen frame "
                     "since the session was announced, and the page becomes visible over it only "
                     "now, so nothing from an earlier session can flash."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::capture::SessionId>
    focus_overlay{19,
                  "focus_overlay",
                  {"session"},
                  "Window. Gives keyboard focus to the overlay the pointer moved onto, when there "
                  "are several displays."};
// Naming the session lets a delayed cancel be told apart from one meant for a newer capture.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::capture::SessionId>
    cancel_capture{20, "cancel_capture", {"session"}, "Cancels the capture session."};

// Called once per catalogue from declare_all. A command added above also needs its line here, or
// the dispatcher and the bindings won't find it in the catalogue.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(capture_launcher_state);
    catalogue.declare(set_capture_tool);
    catalogue.declare(launch_capture);
    catalogue.declare(active_session);
    catalogue.declare(overlay_rendered);
    catalogue.declare(focus_overlay);
    catalogue.declare(cancel_capture);
}

}  // namespace pimo_capture_lib::commands::capture
