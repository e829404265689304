/*
 * Checks single hotkeys, the map from actions to hotkeys and the JSON form of both. validate()
 * judges one chord by itself; assign() applies it first and then looks for another action holding
 * the same chord. Building the map from entries and reading a chord from JSON skip that judgement,
 * so invalid or repeated hotkeys can be present in a map. The last test checks the type
 * descriptions derived from the same types.
 */
#include "core/src/hotkey.hpp"

#include <gtest/gtest.h>

#include "core/src/json.hpp"
#include "core/src/shortcuts.hpp"

namespace pimo_capture_core {
namespace {

using hotkey::Hotkey;
using hotkey::HotkeyError;
using shortcuts::AssignError;
using shortcuts::ShortcutAction;
using shortcuts::Shortcuts;

// Named flags let a case spell out only the modifiers held; the rest stay false.
struct Mods {
    bool command = false, control = false, option = false, shift = false;
};

// The initializer is positional: command, control, option, shift, key. Four of these are bools, so
// a swapped pair would still compile and quietly test another chord.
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
    // Function keys are F1 to F20, written without sign or leading zero, and need no modifier.
    // Numbers too large for 8 or 32 bits, F256 and F99999999999, must be refused as well. Shift
    // alone does not count as a modifier for letters and digits, so Shift with KeyA is
    // MissingModifier. "f1" without a modifier is UnsupportedKey: the key name is judged before
    // the modifiers.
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
    // Copied once both actions hold a hotkey, so the comparison below would show a change to
    // either of them.
    const Shortcuts before = shortcuts;

    // The error names the action that holds the chord, not the one being assigned. ToggleRecording
    // must keep its old hotkey rather than lose it to the failed attempt.
    EXPECT_EQ(shortcuts.assign(ShortcutAction::ToggleRecording, region),
              std::unexpected(AssignError{AssignError::InUse{ShortcutAction::CaptureRegion}}));
    EXPECT_EQ(shortcuts, before);
    EXPECT_EQ(shortcuts.get(ShortcutAction::ToggleRecording), recording);

    // Validation comes first: an invalid hotkey that is also in use is reported as invalid.
    Shortcuts from_file(
        Shortcuts::Entries{{ShortcutAction::OpenMainWindow, chord(kShift, "KeyQ")}});
    // The constructor took Shift with KeyQ unchecked, which is how a chord can be invalid and in
    // use at the same time.
    EXPECT_EQ(from_file.assign(ShortcutAction::ToggleCamera, chord(kShift, "KeyQ")),
              std::unexpected(AssignError{AssignError::Invalid{HotkeyError::MissingModifier}}));
    // A refused assignment must not leave an empty entry behind, as that would read as a cleared
    // shortcut.
    EXPECT_FALSE(from_file.has_entry(ShortcutAction::ToggleCamera));

    // The action's own hotkey is no conflict; differing in Shift is another hotkey.
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, region));
    // Region holds Command, Shift and KeyA; without Shift the chord is free, so equality has to
    // cover the modifiers as well as the key.
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::CaptureFullScreen, chord(kCommand, "KeyA")));
    EXPECT_EQ(shortcuts.user_of(chord(kCommand, "KeyA")), ShortcutAction::CaptureFullScreen);
}

// An action can have no entry, an entry without a hotkey, or an entry with one. has_entry() tells
// the first two apart, and JSON keeps the difference by leaving out the first and writing the
// second as null.
TEST(Shortcuts, ClearingCreatesAnEntryWithoutAHotkeyThatUserOfSkips) {
    Shortcuts shortcuts;
    const Hotkey region = chord(kCommand, "Digit1");
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::ToggleCamera, std::nullopt));
    EXPECT_TRUE(shortcuts.has_entry(ShortcutAction::ToggleCamera));
    EXPECT_EQ(shortcuts.get(ShortcutAction::ToggleCamera), std::nullopt);
    EXPECT_FALSE(shortcuts.has_entry(ShortcutAction::CaptureRegion));

    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, region));
    // Clearing releases the chord at once: user_of() no longer finds a holder, so OpenMainWindow
    // can take it without a conflict.
    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, std::nullopt));
    EXPECT_EQ(shortcuts.user_of(region), std::nullopt);
    EXPECT_TRUE(shortcuts.assign(ShortcutAction::OpenMainWindow, region));
    EXPECT_EQ(shortcuts.user_of(region), ShortcutAction::OpenMainWindow);
}

TEST(Shortcuts, UserOfNamesTheFirstActionOfARepeatedHotkeyReadFromAFile) {
    const Hotkey twice = chord(kControl, "KeyT");
    // ToggleCamera is listed first, yet the answer is CaptureActiveWindow: the order of the
    // actions decides, not the order of the entries. assign() would have refused the second use,
    // so the repeat has to come in through the constructor.
    const Shortcuts shortcuts(Shortcuts::Entries{{ShortcutAction::ToggleCamera, twice},
                                                 {ShortcutAction::CaptureActiveWindow, twice}});
    EXPECT_EQ(shortcuts.user_of(twice), ShortcutAction::CaptureActiveWindow);
}

}  // namespace
}  // namespace pimo_capture_core

namespace pimo_capture_core {
namespace {

using hotkey::Hotkey;
using shortcuts::ShortcutAction;
using shortcuts::Shortcuts;

TEST(HotkeyJson, AChordReadsAndWritesBackInItsKeyOrder) {
    const std::string text =
        R"({"command":true,"control":false,"option":false,"shift":true,"key":"KeyS"})";
    const auto hotkey = json::read<Hotkey>(text);
    ASSERT_TRUE(hotkey) << hotkey.error().message();
    EXPECT_EQ(*hotkey, (Hotkey{true, false, false, true, "KeyS"}));
    // Compared as whole text, so the order of the keys and the absence of spaces are part of what
    // is checked.
    EXPECT_EQ(json::write(*hotkey).value(), text);

    // Extra keys are skipped and the key text is taken as it stands, checked only later.
    const auto lower = json::read<Hotkey>(
        R"({"label":"x","key":"keya","shift":false,"option":true,"control":false,"command":false})");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->key, "keya");
    // Reading succeeded although "keya" is no usable key; whoever reads a chord has to call
    // validate() before relying on it.
    EXPECT_EQ(lower->validate(), std::unexpected(hotkey::HotkeyError::UnsupportedKey));

    struct Refused {
        const char* text;
        const char* message;
    };
    // All four modifiers are required and must be booleans: a missing shift is an error, not
    // false, and 1 is not taken for true. The array is refused for its length, 4 values where the
    // chord has 5.
    const Refused refused[] = {
        {R"({"command":true,"control":false,"option":false,"key":"KeyS"})",
         "missing field `shift`"},
        {R"({"command":1,"control":false,"option":false,"shift":true,"key":"KeyS"})",
         "invalid type: integer `1`, expected a boolean"},
        {R"("KeyS")", "invalid type: string \"KeyS\", expected struct Hotkey"},
        {"[true,false,false,true]", "invalid length 4, expected struct Hotkey with 5 elements"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(json::read<Hotkey>(r.text).error().message(), r.message);
}

TEST(HotkeyJson, ShortcutsAreAnObjectOfTheActionsWithAnEntryInActionOrder) {
    Shortcuts shortcuts;
    ASSERT_TRUE(
        shortcuts.assign(ShortcutAction::ToggleCamera, Hotkey{false, true, false, false, "F5"}));
    ASSERT_TRUE(shortcuts.assign(ShortcutAction::CaptureRegion, std::nullopt));
    const std::string text =
        R"({"captureRegion":null,"toggleCamera":{"command":false,"control":true,"option":false,)"
        R"("shift":false,"key":"F5"}})";
    // Only the two actions with an entry appear. The camera was assigned first but is written
    // last, as action order puts captureRegion before it.
    EXPECT_EQ(json::write(shortcuts).value(), text);
    EXPECT_EQ(json::read<Shortcuts>(text).value(), shortcuts);
    EXPECT_EQ(json::write(Shortcuts{}).value(), "{}");
    EXPECT_TRUE(json::read<Shortcuts>("{}").value().entries().empty());

    // Read in any order, written back in action order.
    const auto reordered = json::read<Shortcuts>(R"({"toggleCamera":null,"openMainWindow":null})");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(json::write(*reordered).value(), R"({"openMainWindow":null,"toggleCamera":null})");

    // One bad entry refuses the whole object: an unknown action, a name in the wrong case, a chord
    // without its shift key or a value that is no chord. An array is no map at all.
    for (const char* bad :
         {R"({"captureWindow":null})", R"({"captureregion":null})",
          R"({"captureRegion":{"command":true,"control":false,"option":false,"key":"KeyA"}})",
          R"({"captureRegion":true})", "[]"})
        EXPECT_FALSE(json::read<Shortcuts>(bad)) << bad;
    EXPECT_EQ(json::read<ShortcutAction>(R"("captureregion")").error().message(),
              "unknown variant `captureregion`, expected one of `captureRegion`, "
              "`captureActiveWindow`, `captureFullScreen`, `openMainWindow`, `toggleRecording`, "
              "`toggleCamera`");
    EXPECT_EQ(json::write(ShortcutAction::CaptureFullScreen).value(), R"("captureFullScreen")");
}

TEST(HotkeyJson, TypedDescriptionsCarryTheDocumentation) {
    const auto descriptions = json::describe_types<Hotkey, ShortcutAction>();
    // find() is dereferenced directly below, so both types have to be among the descriptions.
    const json::TypeDescription& hotkey = *descriptions.find("Hotkey");
    EXPECT_EQ(hotkey.module, "pimo_capture_core::hotkey");
    // Stops the test before the fields are indexed. They follow the order of the chord's keys: 0
    // is command, 1 control, 2 option, 3 shift and 4 key.
    ASSERT_EQ(hotkey.fields.size(), 5u);
    EXPECT_EQ(hotkey.fields[0].doc, "⌘ on macOS, the Windows key on Windows.");
    EXPECT_EQ(hotkey.fields[1].doc, "");
    EXPECT_EQ(hotkey.fields[2].doc, "⌥ on macOS, Alt on Windows.");
    EXPECT_EQ(hotkey.fields[4].doc, "`KeyA`…`KeyZ`, `Digit0`…`Digit9` or `F1`…`F20`.");
    EXPECT_EQ(hotkey.fields[4].type.name, "string");
    // Without a default the field is required, in line with the "missing field" refusal when a
    // chord is read.
    EXPECT_FALSE(hotkey.fields[3].defaulted);

    const json::TypeDescription& action = *descriptions.find("ShortcutAction");
    EXPECT_EQ(action.module, "pimo_capture_core::shortcuts");
    EXPECT_EQ(action.shape, json::TypeDescription::Shape::Enum);
    EXPECT_EQ(action.doc, "Something a global hotkey can do.");
    // The variants keep the action order that the unknown variant message lists, which is what the
    // fixed indexes below rely on.
    ASSERT_EQ(action.variants.size(), 6u);
    EXPECT_EQ(action.variants[1].json_name, "captureActiveWindow");
    EXPECT_EQ(action.variants[5].doc, "Turn the camera off or on in the recording under way.");
}

}  // namespace
}  // namespace pimo_capture_core
