// Permissions and system settings commands: their places in the catalogue, arguments and answers,
// for the dispatcher and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "core/src/ports/direct.hpp"

namespace pimo_capture_lib::commands::permissions {

namespace core = pimo_capture_core;

// Only reports the current state and takes no arguments; request_input_monitoring is the one that
// may prompt. Both answer with a plain bool, so a page can treat the two results alike.
inline constexpr ipc::Command<ipc::Run::Sync, bool> input_monitoring_granted{
    12, "input_monitoring_granted", {}, "Whether input monitoring is allowed."};
// After the first time no prompt appears, so a false answer then leaves the settings pane, opened
// by the next command, as the way to grant access.
inline constexpr ipc::Command<ipc::Run::Sync, bool> request_input_monitoring{
    13,
    "request_input_monitoring",
    {},
    "Shows the system prompt the first time; answers whether access is granted now."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> open_input_monitoring_settings{
    14, "open_input_monitoring_settings", {}, "Opens the input-monitoring privacy pane."};
// Runs as Sync, unlike the input-monitoring counterpart above, which is Async. Both can answer
// with an error.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>> open_screen_capture_settings{
    24, "open_screen_capture_settings", {}, "Opens the screen-recording privacy pane."};
inline constexpr ipc::Command<ipc::Run::Sync, bool> screen_capture_granted{
    25, "screen_capture_granted", {}, "Whether screen recording is allowed."};
// Pairs with screen_capture_granted in the same way: the query leaves access as it is, while this
// one asks for it.
inline constexpr ipc::Command<ipc::Run::Sync, bool> request_screen_capture{
    26,
    "request_screen_capture",
    {},
    "Asks for screen-recording access; answers whether it is granted."};
// Fallible wraps the status, so a system that can't be asked is told apart from a login item that
// is off.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<core::ports::LoginItemStatus>>
    login_item_status{41,
                      "login_item_status",
                      {},
                      "Whether the application opens at login. The system answers from another "
                      "process in about a tenth of a second, so this is asked off the main thread "
                      "and apart from `get_settings`, and the rest of Settings shows at once."};
// Answers with the same type as login_item_status, so a page can show the resulting state from
// this answer without a second query. That matters because the resulting status may differ from
// the `enabled` value sent.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<core::ports::LoginItemStatus>, bool>
    set_launch_at_login{42,
                        "set_launch_at_login",
                        {"enabled"},
                        "Adds or removes the login item; answers with its status."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> open_login_items_settings{
    43, "open_login_items_settings", {}, "Opens the Login Items pane."};
// Opening the pane is all this does; the answer doesn't tell whether the user changed anything
// there.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> open_keyboard_settings{
    44,
    "open_keyboard_settings",
    {},
    "Opens the Keyboard pane, where the system's own screenshot shortcuts are turned off."};

// The numbers fall in three groups, 12 to 14, 24 to 26 and 41 to 44, because other families hold
// those in between. The order of these lines has no effect on that.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(input_monitoring_granted);
    catalogue.declare(request_input_monitoring);
    catalogue.declare(open_input_monitoring_settings);
    catalogue.declare(open_screen_capture_settings);
    catalogue.declare(screen_capture_granted);
    catalogue.declare(request_screen_capture);
    catalogue.declare(login_item_status);
    catalogue.declare(set_launch_at_login);
    catalogue.declare(open_login_items_settings);
    catalogue.declare(open_keyboard_settings);
}

}  // namespace pimo_capture_lib::commands::permissions
