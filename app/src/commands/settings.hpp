// Settings commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/recent/limits.hpp"
#include "app/src/settings/settings.hpp"
#include "core/src/hotkey.hpp"
#include "core/src/recent.hpp"
#include "core/src/shortcuts.hpp"

namespace pimo_capture_lib::commands::settings {

namespace core = pimo_capture_core;

// The answer is void and not Fallible, so the page isn't told of a failure to open the window.
inline constexpr ipc::Command<ipc::Run::Sync, void, pimo_capture_lib::settings::SettingsSection>
    open_settings_section{3,
                          "open_settings_section",
                          {"section"},
                          "Opens Settings at `section`; an open window switches to it."};
// A plain list that may be empty; unlike the two commands that change it, reading it has no error
// case.
inline constexpr ipc::Command<ipc::Run::Sync, std::vector<std::string>> custom_colors{
    21, "custom_colors", {}, "The custom colours, most recent first."};
// The colour arrives as free text, so the answer can be an error. On success it is the whole new
// list, which lets a page redraw without calling custom_colors.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<std::vector<std::string>>, std::string>
    add_custom_color{22,
                     "add_custom_color",
                     {"color"},
                     "Puts `color` (`#RRGGBB`) first among the custom colours and returns them."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<std::vector<std::string>>, std::string>
    remove_custom_color{
        23, "remove_custom_color", {"color"}, "Forgets `color` and returns the rest."};
// One call brings the whole view. The login item's state is left out and asked for with
// login_item_status, which is slower.
inline constexpr ipc::Command<ipc::Run::Sync,
                              ipc::Fallible<pimo_capture_lib::settings::SettingsView>>
    get_settings{34, "get_settings", {}, "Everything the Settings window shows."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, bool> set_show_in_dock{
    35, "set_show_in_dock", {"enabled"}, "Shows or hides the Dock icon."};
// Null is a real value here and means "no hotkey", so a page must send it on purpose to clear a
// shortcut.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::shortcuts::ShortcutAction,
                              std::optional<core::hotkey::Hotkey>>
    set_shortcut{37,
                 "set_shortcut",
                 {"action", "hotkey"},
                 "Sets the hotkey of `action`, or clears it with null."};
// The pause is a switch and not a timed state: whoever sends true must send false when recording
// the hotkey ends, or the global hotkeys stay off.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, bool> set_hotkeys_paused{
    38,
    "set_hotkeys_paused",
    {"paused"},
    "Stops the global hotkeys while the Settings window records a new one, so pressing the current "
    "hotkey there starts no capture."};
// Choosing also saves, so no second command is needed. Null means the user cancelled, which is not
// an error.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<std::optional<std::string>>>
    choose_save_folder{39,
                       "choose_save_folder",
                       {},
                       "Asks for a folder and saves it; null when the user cancels."};
// Checking and saving are one step: a refused pattern comes back as an error, and an accepted one
// as a sample name the page can show at once.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<std::string>, std::string>
    set_file_name_pattern{40,
                          "set_file_name_pattern",
                          {"pattern"},
                          "Validates and saves a file-name pattern; answers with an example name."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>> open_save_folder{
    45, "open_save_folder", {}, "Opens the save folder."};

// The flag allows a two-step exchange: send false first, and if the answer reports unsaved
// screenshots at risk, ask the user and send the same limits again with true. A success answer
// alone therefore doesn't prove the limits were changed; the RecentLimitsChange record has to be
// read.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<pimo_capture_lib::recent::limits::RecentLimitsChange>,
                              core::recent::RecentLimits, bool>
    set_recent_limits{36,
                      "set_recent_limits",
                      {"limits", "remove_unsaved"},
                      "Sets how long the Recent list keeps captures; limits that would delete "
                      "screenshots never saved change nothing unless `removeUnsaved` allows it, "
                      "and the answer says so."};

// set_recent_limits stands last among the definitions but holds number 36. The catalogue sorts by
// number, so neither that position nor the order of these lines matters.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(open_settings_section);
    catalogue.declare(custom_colors);
    catalogue.declare(add_custom_color);
    catalogue.declare(remove_custom_color);
    catalogue.declare(get_settings);
    catalogue.declare(set_show_in_dock);
    catalogue.declare(set_recent_limits);
    catalogue.declare(set_shortcut);
    catalogue.declare(set_hotkeys_paused);
    catalogue.declare(choose_save_folder);
    catalogue.declare(set_file_name_pattern);
    catalogue.declare(open_save_folder);
}

}  // namespace pimo_capture_lib::commands::settings
