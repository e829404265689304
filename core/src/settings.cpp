/*
 * Maps the settings record to and from its JSON document. The json_form overloads describe each
 * key once, and write_document and read_document both leave the work to the JSON library, which
 * follows those descriptions.
 */
#include "core/src/settings.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::settings {

namespace {
constexpr std::string_view kModule = "pimo_capture_core::settings";
}

void json_form(json::Enum<CaptureTool>& form) {
    form.type("CaptureTool", kModule,
              "The capture workflow selected in the launcher and tray; source selection stays "
              "separate.");
    form.variant(CaptureTool::Screenshot, "Screenshot");
    form.variant(CaptureTool::Recorder, "Recorder");
}

void json_form(json::Record<VideoExportPreferences>& form) {
    form.type("VideoExportPreferences", kModule);
    form.field("settings", &VideoExportPreferences::settings).default_when_missing();
    form.field("folder", &VideoExportPreferences::folder).default_when_missing();
}

// The order of these calls is part of the format: an array document is matched to the fields by
// position, so a new field belongs at the end, and moving one would hand old values to the wrong
// setting.
void json_form(json::Record<Settings>& form) {
    form.type("Settings", kModule);
    form.field("shortcuts", &Settings::shortcuts).default_when_missing();
    form.field("save_folder", &Settings::save_folder).default_when_missing();
    form.field("file_name_pattern", &Settings::file_name_pattern).default_when_missing();
    // This goes through the codec for RecordingOptions, so a stored countdown of 7, which is not
    // on offer, arrives as 3 instead of failing the document.
    form.field("recording", &Settings::recording).default_when_missing();
    form.field("custom_colors", &Settings::custom_colors).default_when_missing();
    form.field("show_in_dock", &Settings::show_in_dock).default_when_missing();
    form.field("capture_tool", &Settings::capture_tool).default_when_missing();
    form.field("video_export", &Settings::video_export).default_when_missing();
    form.field("recent_days", &Settings::recent_days).default_when_missing();
    form.field("check_for_updates", &Settings::check_for_updates).default_when_missing();
}

std::expected<std::string, json::WriteError> write_document(const Settings& settings) {
    return json::write(settings, json::Layout::Indented);
}

std::expected<Settings, json::ReadError> read_document(const json::Value& document) {
    return json::from_value<Settings>(document);
}

}  // namespace pimo_capture_core::settings
