// The record of what the user sets once and keeps (hotkeys, where and under which name captures
// are saved, recording defaults, custom colours, the capture workflow, video export choices, how
// long Recent keeps captures, update checks), its defaults, and its `settings.json` document.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/src/custom_colors.hpp"
#include "core/src/file_name.hpp"
#include "core/src/json/errors.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/json/value.hpp"
#include "core/src/recent.hpp"
#include "core/src/recording/options.hpp"
#include "core/src/shortcuts.hpp"
#include "core/src/video_edit/plan.hpp"

namespace pimo_capture_core::settings {

/// The capture workflow selected in the launcher and tray; source selection stays separate.
enum class CaptureTool : std::uint8_t { Screenshot, Recorder };

// The saved choices of the video editor's export.
struct VideoExportPreferences {
    video_edit::plan::VideoExportSettings settings{};
    // The folder chosen for exported videos.
    std::optional<std::filesystem::path> folder;
    bool operator==(const VideoExportPreferences&) const = default;
};

// A plain value; the application's settings store keeps the live one behind its own lock. Fields
// are in the order of the keys of `settings.json`.
struct Settings {
    // Empty: an action without an entry takes its default chord when the store hands it out.
    shortcuts::Shortcuts shortcuts;
    std::optional<std::filesystem::path> save_folder;
    std::string file_name_pattern{file_name::kDefaultPattern};
    recording::options::RecordingOptions recording{};
    custom_colors::CustomColors custom_colors;
    bool show_in_dock = true;
    CaptureTool capture_tool = CaptureTool::Screenshot;
    VideoExportPreferences video_export{};
    // As read; the store normalizes it when it loads the file.
    recent::RecentLimits recent_days{};
    bool check_for_updates = true;

    // The values of a fresh installation.
    static Settings defaults() { return {}; }

    bool operator==(const Settings&) const = default;
};

// `settings.json`: all ten keys, indented by two spaces, in field order. A folder path that is
// not UTF-8 fails before any text is made.
std::expected<std::string, json::WriteError> write_document(const Settings& settings);

// Reads the parsed document (an object, or an array of the fields in order that may end early):
// unknown keys are skipped and every missing key takes its default; a value of the wrong form, an
// unknown shortcut action or an incomplete hotkey fails the whole document. The recent days are
// taken as read, without bounds.
std::expected<Settings, json::ReadError> read_document(const json::Value& document);

void json_form(json::Enum<CaptureTool>& form);
void json_form(json::Record<VideoExportPreferences>& form);
void json_form(json::Record<Settings>& form);

}  // namespace pimo_capture_core::settings
