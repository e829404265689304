// The Settings window's view of the settings and the changes it makes: where captures are saved
// and how a path reads to people, the example file name of a pattern, the two setters, opening
// the save folder, and the records and sections the Settings page exchanges.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ipc/error.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/shortcuts/shortcuts.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recording/options.hpp"
#include "core/src/settings.hpp"
#include "core/src/shortcuts.hpp"
#include "framework/src/error.hpp"

namespace pimo_capture_lib::settings {

namespace core = pimo_capture_core;

/// A section of the Settings window.
enum class SettingsSection : std::uint8_t {
    General,
    Shortcuts,
    Saving,
    Recording,
    /// The list of what the user captured, which the tray also opens directly.
    Recent,
    /// The list of what the user shared, which the tray also opens directly.
    Shared,
    Permissions,
    Account,
};

// The page name of a section ("general", … "account").
std::string_view page_name(SettingsSection section);

/// An open Settings window should show `section`.
struct SettingsSectionRequested {
    SettingsSection section = SettingsSection::General;
    bool operator==(const SettingsSectionRequested&) const = default;
};

/// One shortcut action, its hotkey and why that hotkey does nothing, if it does.
struct ShortcutBinding {
    core::shortcuts::ShortcutAction action = core::shortcuts::ShortcutAction::CaptureRegion;
    std::optional<core::hotkey::Hotkey> hotkey;
    std::optional<shortcuts::HotkeyProblem> problem;
    bool operator==(const ShortcutBinding&) const = default;
};

/// What the Settings window shows.
struct SettingsView {
    std::vector<ShortcutBinding> shortcuts;
    // Null: this desktop has no Dock.
    std::optional<bool> show_in_dock;
    std::string save_folder;
    std::string file_name_pattern;
    std::string file_name_example;
    /// Why the saved pattern gives no name, or null; captures then take the default name, which
    /// the example shows.
    std::optional<std::string> file_name_pattern_problem;
    core::recording::options::RecordingOptions recording;
    bool check_for_updates = true;
    /// Where the settings file that could not be read at start is kept, for display; null when
    /// the settings were read.
    std::optional<std::string> unread_settings_file;
    bool operator==(const SettingsView&) const = default;
};

void json_form(core::json::Enum<SettingsSection>& form);
void json_form(core::json::Record<SettingsSectionRequested>& form);
void json_form(core::json::Record<ShortcutBinding>& form);
void json_form(core::json::Record<SettingsView>& form);

// The saved folder, else the user's Pictures folder joined with "Pimo Capture". Creates nothing.
pimo_framework::Result<std::filesystem::path> save_folder(const core::settings::Settings& settings);

// "~/…" (or "~") for a path inside the home folder, else the path as it stands.
std::string display_path(const std::filesystem::path& path);

// The pattern rendered now, for the application "Safari", followed by ".movo".
std::expected<std::string, ipc::IpcError> file_name_example(std::string_view pattern);

// Why an action's hotkey does nothing, as the hotkey registry knows it; none when it works.
using ProblemOf =
    std::function<std::optional<shortcuts::HotkeyProblem>(core::shortcuts::ShortcutAction)>;

// The view of `settings` (the shortcuts: the saved ones completed by the defaults). A saved
// pattern that no longer renders shows with its problem and the default name's example, so the
// window still opens to mend it. `unread_file`: where the settings that could not be read are.
std::expected<SettingsView, ipc::IpcError> view(
    const core::settings::Settings& settings, const core::shortcuts::Shortcuts& in_force,
    const ProblemOf& problem_of,
    const std::optional<std::filesystem::path>& unread_file = std::nullopt);

// Saves a pattern that renders; answers its example.
std::expected<std::string, ipc::IpcError> set_file_name_pattern(store::SettingsStore& store,
                                                                std::string pattern);

// Saves recording defaults whose audio, countdown and camera are well formed.
std::expected<void, ipc::IpcError> set_recording_options(
    store::SettingsStore& store, core::recording::options::RecordingOptions options);

// Creates "Images" and "Videos" in the save folder, then opens the folder with the desktop's
// default handler (never through a shell).
std::expected<void, ipc::IpcError> open_save_folder(const store::SettingsStore& store);

// The folder dialog's title.
inline constexpr std::string_view kChooseFolderTitle =
    "Choose where screenshots and recordings are saved";

// A settings write that failed, as the command answers it.
ipc::IpcError write_failed(const store::IoError& error);

}  // namespace pimo_capture_lib::settings
