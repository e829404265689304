// Editor leave and work windows commands: their places in the catalogue, arguments and answers, for
// the dispatcher and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/image_editor/records.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/launcher/launcher.hpp"

namespace pimo_capture_lib::commands::work_windows {

namespace core = pimo_capture_core;

// The second half of the leave handshake: the page learns of a request through
// `editor_leave_request` and answers here with that request's number. An `approved` of false is an
// answer too, and refuses the leave.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, std::uint32_t, bool>
    complete_editor_leave{28,
                          "complete_editor_leave",
                          {"request", "approved"},
                          "Window. The calling editor's answer to leave request `request`."};
// Answers plain void, so the caller gets no word of a failure.
inline constexpr ipc::Command<ipc::Run::Sync, void> present_editor{
    29,
    "present_editor",
    {},
    "Window. An editor about to ask whether to save comes forward, so the question is seen."};

// Null inside a successful answer is a normal case and differs from an error: the page then has no
// insets to keep clear of.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<std::optional<launcher::TitleBarInsets>>>
    window_title_bar{67,
                     "window_title_bar",
                     {},
                     "Window. The calling window's title bar as the system laid it out; null where "
                     "the system draws a title bar of its own above the page."};

// The page asks for the request itself, so one raised before it could listen is not lost. Null
// means nothing is waiting.
inline constexpr ipc::Command<ipc::Run::Sync,
                              std::optional<pimo_capture_lib::image_editor::EditorLeaveRequested>>
    editor_leave_request{30,
                         "editor_leave_request",
                         {},
                         "Window. The leave request waiting for the calling editor, if any; this "
                         "handshake also covers a Quit requested before the page was ready."};

// The order follows the numbers 28, 29, 30 and 67, not the order of the definitions above.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(complete_editor_leave);
    catalogue.declare(present_editor);
    catalogue.declare(editor_leave_request);
    catalogue.declare(window_title_bar);
}

}  // namespace pimo_capture_lib::commands::work_windows
