/*
 * Checks how the settings turn into their JSON document and back, and which departures from the
 * written form the reader accepts. The local read() parses a text and hands the value to
 * read_document, while write_document makes the opposite trip. Most tests compare the result with
 * a whole Settings value, so a field that was changed by accident fails them too. The accepted
 * inputs keep defaults for what they leave out; the rejected ones are held to their exact error
 * text. One last test covers the description of CaptureTool.
 */
#include "core/src/settings.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/json.hpp"

namespace pimo_capture_core::settings {
namespace {

using recording::options::RecordingQuality;
using shortcuts::ShortcutAction;
using video_edit::plan::VideoExportQuality;

// The writer's output is compared with this text character for character, so key order, the
// two-space indent and the missing final newline all count. The same text is read back and has to
// give the defaults, so a changed default needs an edit here as well as in the field checks below.
const std::string kDefaultDocument = R"({
  "shortcuts": {},
  "saveFolder": null,
  "fileNamePattern": "Pimo Capture {date} at {time}",
  "recording": {
    "quality": "balanced",
    "countdownSeconds": 3,
    "keystrokes": "off",
    "audio": {
      "systemAudio": "off",
      "microphone": {
        "kind": "off"
      }
    },
    "camera": null
  },
  "customColors": [],
  "showInDock": true,
  "captureTool": "screenshot",
  "videoExport": {
    "settings": {
      "quality": "high",
      "includeAudio": true
    },
    "folder": null
  },
  "recentDays": {
    "images": 7,
    "videos": 7
  },
  "checkForUpdates": true
})";

// Text that is not JSON fails the test at the expectation, so callers pass well-formed JSON and an
// error they get back comes from read_document, not from the parser. EXPECT is used because ASSERT
// returns without a value and cannot stand in a function that returns one.
std::expected<Settings, json::ReadError> read(std::string_view text) {
    auto value = json::Value::parse(text);
    EXPECT_TRUE(value) << text;
    return read_document(*value);
}

TEST(Settings, DefaultsAreAFreshInstallationsValues) {
    const Settings fresh = Settings::defaults();
    EXPECT_TRUE(fresh.shortcuts.entries().empty());
    EXPECT_EQ(fresh.save_folder, std::nullopt);
    EXPECT_EQ(fresh.file_name_pattern, "Pimo Capture {date} at {time}");
    // This ties the field to a default-built RecordingOptions; the next two lines pin actual
    // values, so changing the struct's own defaults is noticed too.
    EXPECT_EQ(fresh.recording, recording::options::RecordingOptions{});
    EXPECT_EQ(fresh.recording.quality, RecordingQuality::Balanced);
    EXPECT_EQ(fresh.recording.countdown_seconds, 3u);
    EXPECT_TRUE(fresh.custom_colors.colors().empty());
    EXPECT_TRUE(fresh.show_in_dock);
    EXPECT_EQ(fresh.capture_tool, CaptureTool::Screenshot);
    EXPECT_EQ(fresh.video_export.settings.quality, VideoExportQuality::High);
    EXPECT_TRUE(fresh.video_export.settings.include_audio);
    EXPECT_EQ(fresh.video_export.folder, std::nullopt);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(fresh.recent_days, (recent::RecentLimits{7, 7}));
    EXPECT_TRUE(fresh.check_for_updates);
}

TEST(SettingsDocument, AnEmptyObjectReadsAsDefaultsAndWritesAllTenKeysIndented) {
    // Comparing the expected with a plain Settings is true only when it holds a value, so a read
    // error fails here without a separate check.
    EXPECT_EQ(read("{}"), Settings::defaults());
    EXPECT_EQ(write_document(Settings::defaults()), kDefaultDocument);
    EXPECT_EQ(read(kDefaultDocument), Settings::defaults());

    Settings changed;
    // Assigning nullopt makes an entry without a hotkey. It is written as an explicit null, unlike
    // the four actions never assigned, which do not appear in the text at all.
    ASSERT_TRUE(changed.shortcuts.assign(ShortcutAction::CaptureRegion, std::nullopt));
    ASSERT_TRUE(changed.shortcuts.assign(ShortcutAction::ToggleCamera,
                                         hotkey::Hotkey{true, false, true, false, "KeyC"}));
    changed.save_folder = "/home/ana/Captures";
    ASSERT_TRUE(changed.custom_colors.add("#a1b2c3"));
    changed.show_in_dock = false;
    changed.capture_tool = CaptureTool::Recorder;
    changed.video_export = {{VideoExportQuality::Compact, false}, "/tmp/out"};
    changed.recent_days = {3, 30};
    changed.check_for_updates = false;
    const std::string text = *write_document(changed);
    // Only the start is compared literally, which covers the null entry and the order of the
    // hotkey's fields. The remaining keys are covered by reading the text back below.
    EXPECT_THAT(text, ::testing::StartsWith(R"({
  "shortcuts": {
    "captureRegion": null,
    "toggleCamera": {
      "command": true,
      "control": false,
      "option": true,
      "shift": false,
      "key": "KeyC"
    }
  },
  "saveFolder": "/home/ana/Captures",)"));
    EXPECT_EQ(read(text), changed);

    // A folder that is not UTF-8 fails before any text is made.
    changed.video_export.folder = "/tmp/\xff";
    EXPECT_EQ(write_document(changed).error(), json::WriteError::invalid_path());
}

TEST(SettingsDocument, ReadsLenientlyKeyByKey) {
    Settings hidden_dock;
    hidden_dock.show_in_dock = false;
    EXPECT_EQ(read(R"({"showInDock":false})"), hidden_dock);

    // Unknown keys are skipped, whatever they hold, and gone after the next save.
    const auto unknown = read(R"({"theme":{"deep":[1,2]},"checkForUpdates":false})");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_FALSE(unknown->check_for_updates);
    EXPECT_THAT(*write_document(*unknown), ::testing::Not(::testing::HasSubstr("theme")));

    struct Case {
        std::string text;
        recent::RecentLimits recent_days;
    };
    // A missing field keeps its default of 7, so {"images":3} gives {3, 7}. In the array form the
    // position names the field and null also means the default: [null,12] gives {7, 12}. The
    // values 0 and 99 come through without being clamped.
    const Case days[] = {
        {R"({"recentDays":{"images":3}})", {3, 7}},
        {R"({"recentDays":[null,12]})", {7, 12}},
        {R"({"recentDays":{"images":0,"videos":99}})", {0, 99}},
        // The document is read from its parsed value: a repeated key keeps its last value.
        {R"({"recentDays":{"images":3,"images":5}})", {5, 7}},
    };
    for (const auto& c : days)
        EXPECT_EQ(read(c.text)->recent_days, c.recent_days) << c.text;

    const auto shortcuts = read(R"({"shortcuts":{"captureRegion":null}})");
    ASSERT_TRUE(shortcuts) << shortcuts.error();
    // The entry has to survive as present but empty; has_entry tells it apart from an action the
    // document does not mention.
    EXPECT_TRUE(shortcuts->shortcuts.has_entry(ShortcutAction::CaptureRegion));
    EXPECT_EQ(shortcuts->shortcuts.get(ShortcutAction::CaptureRegion), std::nullopt);

    // Covers several accepted forms in one document: fullResolution false gives Compact quality, a
    // tool may be an object with its name as key, and an empty videoExport takes its defaults. The
    // colour "red" is kept as it stands.
    const auto older = read(
        R"({"recording":{"fullResolution":false,"countdownSeconds":7},"captureTool":{"recorder":null},)"
        R"("videoExport":{},"customColors":["red"]})");
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(older->recording.quality, RecordingQuality::Compact);
    // The document says 7, yet the default of 3 is read and the rest of the document still loads.
    EXPECT_EQ(older->recording.countdown_seconds, 3u);
    EXPECT_EQ(older->capture_tool, CaptureTool::Recorder);
    EXPECT_EQ(older->video_export, VideoExportPreferences{});
    EXPECT_THAT(older->custom_colors.colors(), ::testing::ElementsAre("red"));

    // The array form holds the fields in order and may end early.
    Settings early;
    early.save_folder = "/c";
    // Position one is the shortcuts and position two the save folder; the eight missing fields
    // take their defaults.
    EXPECT_EQ(read(R"([{}, "/c"])"), early);
}

TEST(SettingsDocument, AValueOfTheWrongFormFailsTheWholeDocument) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The lenience has limits. A hotkey must name each modifier, so leaving out shift is an error.
    // For recentDays the array form needs both elements: [3] fails, although {"images":3} is
    // accepted and fills in the other. An unknown shortcut action fails too, unlike an unknown key
    // at the top level.
    const Case cases[] = {
        {R"({"shortcuts":{"captureWindow":null}})",
         "unknown variant `captureWindow`, expected one of `captureRegion`, "
         "`captureActiveWindow`, `captureFullScreen`, `openMainWindow`, `toggleRecording`, "
         "`toggleCamera`"},
        {R"({"shortcuts":{"captureRegion":{"command":true,"control":false,"option":false,)"
         R"("key":"KeyA"}}})",
         "missing field `shift`"},
        {R"({"showInDock":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"saveFolder":3})", "invalid type: integer `3`, expected path string"},
        {R"({"customColors":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"recentDays":[3]})", "invalid length 1, expected struct Stored with 2 elements"},
        {R"({"captureTool":"camera"})",
         "unknown variant `camera`, expected `screenshot` or `recorder`"},
        {R"({"videoExport":7})",
         "invalid type: integer `7`, expected struct VideoExportPreferences"},
        {"7", "invalid type: integer `7`, expected struct Settings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.text).error().text(), c.error) << c.text;
}

TEST(CaptureTool, IsDescribedForThePages) {
    EXPECT_EQ(json::write(CaptureTool::Recorder), R"("recorder")");
    const auto& tool = json::describe<CaptureTool>();
    EXPECT_EQ(tool.module, "pimo_capture_core::settings");
    // The text is compared word for word, so rewording the description means changing it here too.
    EXPECT_EQ(tool.doc,
              "The capture workflow selected in the launcher and tray; source selection stays "
              "separate.");
    EXPECT_EQ(tool.variants.size(), 2u);
}

}  // namespace
}  // namespace pimo_capture_core::settings
