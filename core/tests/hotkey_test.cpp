#include "core/src/hotkey.hpp"

#include <gtest/gtest.h>

#include "core/src/shortcuts.hpp"

namespace pimo_capture_core {
namespace {

using hotkey::Hotkey;
using hotkey::HotkeyError;
using shortcuts::AssignError;
using shortcuts::ShortcutAction;
using shortcuts::Shortcuts;

struct Mods {
    bool command = false, control = false, option = false, shift = false;
};

Hotkey chord(Mods m, std::string key) {
    return {m.command, m.control, m.option, m.shift, std::move(key)};
}

constexpr Mods kNone{};
constexpr Mods kCommand{.command = true};
constexpr Mods kControl{.control = true};
constexpr Mods kOption{.option = true};
constexpr Mods kShift{.shift = true};
constexpr Mods kAll{true, true, true, true};

TEST(Hotkey, ValidateAcceptsFunctionKeysAloneAndLettersOrDigitsWithAModifier) {
    struct Case {
        Mods mods;
        const char* key;
        std::optional<HotkeyError> error;
    };
    const auto unsupported = HotkeyError::UnsupportedKey;
    const auto missing = HotkeyError::MissingModifier;
    const Case cases[] = {
        {kNone, "F1", {}},
        {kAll, "F1", {}},
        {kNone, "F20", {}},
        {kShift, "F9", {}},
        {kNone, "F", unsupported},
        {kNone, "F0", unsupported},
        {kNone, "F01", unsupported},
        {kNone, "F21", unsupported},
        {kNone, "F256", unsupported},
        {kNone, "F+1", unsupported},
        {kNone, "f1", unsupported},
        {kCommand, "F99999999999", unsupported},
        {kCommand, "KeyA", {}},
        {kControl, "KeyZ", {}},
        {kOption, "KeyM", {}},
        {kShift, "KeyA", missing},
        {kNone, "KeyA", missing},
        {kCommand, "Keya", unsupported},
        {kCommand, "KeyAB", unsupported},
        {kCommand, "Key1", unsupported},
        {kOption, "Digit0", {}},
        {kShift, "Digit9", missing},
        {kOption, "Digit10", unsupported},
        {kOption, "Numpad1", unsupported},
        {kCommand, "Space", unsupported},
        {kCommand, "", unsupported},
    };
    for (const auto& c : cases) {
        const auto result = chord(c.mods, c.key).validate();
        if (c.error) {
            EXPECT_EQ(result, std::unexpected(*c.error)) << c.key;
        } else {
            EXPECT_TRUE(result) << c.key;
        }
    }
    EXPECT_EQ(fmt::format("{}", HotkeyError::UnsupportedKey),
              "only letters, digits and function keys can be used");
    EXPECT_EQ(fmt::format("{}", HotkeyError::MissingModifier),
              "letters and digits need Command, Control or Option");
}

TEST(Shortcuts, AssignRefusesAHotkeyAnotherActionHoldsAndLeavesTheMapAlone) {
    Shortcuts shortcuts;
    const Hotkey region = chord({.command = true, .shift = true}, "KeyA");
    const Hotkey recording = chord(kOption, "KeyR");
    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, region));
    ASSERT_TRUE(shortcuts.assign(ShortcutAction::ToggleRecording, recording));
    const Shortcuts before = shortcuts;

    EXPECT_EQ(shortcuts.assign(ShortcutAction::ToggleRecording, region),
              std::unexpected(AssignError{AssignError::InUse{ShortcutAction::CaptureRegion}}));
    EXPECT_EQ(shortcuts, before);
    EXPECT_EQ(shortcuts.get(ShortcutAction::ToggleRecording), recording);

    // Validation comes first: an invalid hotkey that is also in use is reported as invalid.
    Shortcuts from_file(
        Shortcuts::Entries{{ShortcutAction::OpenMainWindow, chord(kShift, "KeyQ")}});
    EXPECT_EQ(from_file.assign(ShortcutAction::ToggleCamera, chord(kShift, "KeyQ")),
              std::unexpected(AssignError{AssignError::Invalid{HotkeyError::MissingModifier}}));
    EXPECT_FALSE(from_file.has_entry(ShortcutAction::ToggleCamera));

    // The action's own hotkey is no conflict; differing in Shift is another hotkey.
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, region));
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::CaptureFullScreen, chord(kCommand, "KeyA")));
    EXPECT_EQ(shortcuts.user_of(chord(kCommand, "KeyA")), ShortcutAction::CaptureFullScreen);
}

TEST(Shortcuts, ClearingCreatesAnEntryWithoutAHotkeyThatUserOfSkips) {
    Shortcuts shortcuts;
    const Hotkey region = chord(kCommand, "Digit1");
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::ToggleCamera, std::nullopt));
    EXPECT_TRUE(shortcuts.has_entry(ShortcutAction::ToggleCamera));
    EXPECT_EQ(shortcuts.get(ShortcutAction::ToggleCamera), std::nullopt);
    EXPECT_FALSE(shortcuts.has_entry(ShortcutAction::CaptureRegion));

    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, region));
    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, std::nullopt));
    EXPECT_EQ(shortcuts.user_of(region), std::nullopt);
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::OpenMainWindow, region));
    EXPECT_EQ(shortcuts.user_of(region), ShortcutAction::OpenMainWindow);
}

TEST(Shortcuts, UserOfNamesTheFirstActionOfARepeatedHotkeyReadFromAFile) {
    const Hotkey twice = chord(kControl, "KeyT");
    const Shortcuts shortcuts(Shortcuts::Entries{{ShortcutAction::ToggleCamera, twice},
                                                 {ShortcutAction::CaptureActiveWindow, twice}});
    EXPECT_EQ(shortcuts.user_of(twice), ShortcutAction::CaptureActiveWindow);
}

}  // namespace
}  // namespace pimo_capture_core
