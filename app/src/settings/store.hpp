// The settings store: the one live `Settings` of the process and its file `settings.json`. It is
// loaded once at set-up, repairs or sets aside a file it cannot use, and saves every change to
// disk before anyone can read it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/hotkey.hpp"
#include "core/src/recent.hpp"
#include "core/src/recording/options.hpp"
#include "core/src/settings.hpp"
#include "core/src/shortcuts.hpp"
#include "core/src/video_edit/plan.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_lib::settings::store {

namespace core = pimo_capture_core;
using IoError = pimo_capture_project_storage::error::IoError;

// The hotkey an action has when the user never set one, or none.
using DefaultHotkey =
    std::function<std::optional<core::hotkey::Hotkey>(core::shortcuts::ShortcutAction)>;

// The nine changes, one field each.
struct DockIcon {
    bool shown = true;
};
struct UpdateChecks {
    bool enabled = true;
};
struct SaveFolder {
    std::filesystem::path folder;
};
struct RecentDays {
    core::recent::RecentLimits limits;
};
// The export's settings, and its destination whose parent becomes the remembered folder.
struct ExportPreferences {
    core::video_edit::plan::VideoExportSettings settings;
    std::filesystem::path destination;
};
struct FileNamePattern {
    std::string pattern;
};
struct RecordingDefaults {
    core::recording::options::RecordingOptions options;
};
struct CaptureToolChoice {
    core::settings::CaptureTool tool = core::settings::CaptureTool::Screenshot;
};
struct Hotkeys {
    core::shortcuts::Shortcuts shortcuts;
};
using Change = std::variant<DockIcon, UpdateChecks, SaveFolder, RecentDays, ExportPreferences,
                            FileNamePattern, RecordingDefaults, CaptureToolChoice, Hotkeys>;

// A colour refused (InvalidRequest) or a write that failed.
using ColorError = std::variant<core::Error, IoError>;

class SettingsStore {
  public:
    // Never fails: a file that is missing, unreadable or invalid gives the defaults.
    static std::shared_ptr<SettingsStore> load(const std::filesystem::path& config_folder,
                                               DefaultHotkey default_hotkey);

    // A whole copy; never waits for a disk write.
    core::settings::Settings get() const;
    // The saved hotkeys, with the defaults of actions that have no entry filled in.
    core::shortcuts::Shortcuts shortcuts() const;
    const std::filesystem::path& path() const { return path_; }
    // Where the file that load could not use is now: set aside, or still `settings.json` until
    // the first update moves it; none when load used the file or found none.
    std::optional<std::filesystem::path> unread_file() const;

    // Writes the settings with `change` applied, then makes them current; a failed write leaves
    // memory and file as they were.
    std::expected<void, IoError> update(const Change& change);

    std::vector<std::string> custom_colors() const;
    std::expected<std::vector<std::string>, ColorError> add_custom_color(std::string_view color);
    std::expected<std::vector<std::string>, IoError> remove_custom_color(std::string_view color);

  private:
    SettingsStore(std::filesystem::path path, DefaultHotkey default_hotkey)
        : path_(std::move(path)), default_hotkey_(std::move(default_hotkey)) {}

    // Under the write lock: writes `next` and swaps it in.
    std::expected<void, IoError> save(core::settings::Settings next);

    const std::filesystem::path path_;
    const DefaultHotkey default_hotkey_;

    // Lock order: `write_mutex_`, then `settings_mutex_`; never the other way.
    mutable std::mutex settings_mutex_;  // guards `settings_` and `unread_file_`
    core::settings::Settings settings_;
    std::optional<std::filesystem::path> unread_file_;
    std::mutex write_mutex_;  // serialises updates; guards `unloaded_file_in_place_`
    // A `settings.json` that load could not use and could not move aside: the first write moves
    // it to `settings.invalid.json` before replacing it, so a file we never read is never lost.
    bool unloaded_file_in_place_ = false;
};

// Writes `bytes` to `path` through `<name>.json.tmp`, flushed and renamed, then flushes the
// folder: a reader sees the old or the new content, and a crash loses neither.
std::expected<void, IoError> write_atomically(const std::filesystem::path& path,
                                              std::string_view bytes);

// The name beside `path` of the `number`-th file set aside: `settings.invalid.json`, then
// `settings.invalid-2.json`, `settings.invalid-3.json`…
std::filesystem::path aside_path(const std::filesystem::path& path, int number);

}  // namespace pimo_capture_lib::settings::store
