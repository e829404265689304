/*
 * Checks how a chord becomes text and what a shortcut action runs. A table of chords goes through
 * both label functions, and the accelerator text then goes through the framework's menu parser, so
 * the two sides must agree on the names of the modifiers. The second test compares the default
 * chords, then dispatches the whole action list into callbacks that write to one vector.
 */
#include "app/src/shortcuts/shortcuts.hpp"

#include <gtest/gtest.h>

#include "framework/src/menu_model.hpp"

namespace pimo_capture_lib::shortcuts {
namespace {

// Each flag depends only on whether its letter occurs, so the order of letters in mods has no
// effect and other letters are ignored: "MS" sets command and shift and leaves control and option
// false.
Hotkey chord(std::string mods, std::string key) {
    return {.command = mods.contains('M'),
            .control = mods.contains('C'),
            .option = mods.contains('A'),
            .shift = mods.contains('S'),
            .key = std::move(key)};
}

TEST(ShortcutLabels, AcceleratorAndSymbolLabelOfEachChord) {
    // Modifier letters: M Command (Super), C Control, A Option (Alt), S Shift.
    struct Case {
        Hotkey hotkey;
        std::string accelerator;
        std::string symbol;
    };
    const Case cases[] = {
        {chord("MS", "Digit1"), "Shift+Cmd+Digit1", "Shift+Super+1"},
        {chord("CA", "KeyS"), "Ctrl+Alt+KeyS", "Ctrl+Alt+S"},
        {chord("", "F13"), "F13", "F13"},
        {chord("", "F5"), "F5", "F5"},
        {chord("MCAS", "KeyZ"), "Ctrl+Alt+Shift+Cmd+KeyZ", "Ctrl+Alt+Shift+Super+Z"},
        {chord("MS", "Digit4"), "Shift+Cmd+Digit4", "Shift+Super+4"},
    };
    namespace menu = pimo_framework::menu_model;
    for (const auto& [hotkey, accelerator_text, symbol] : cases) {
        EXPECT_EQ(accelerator(hotkey), accelerator_text);
        EXPECT_EQ(symbol_label(hotkey), symbol);
        // The tray's menu reads the accelerator back as the same keys, Cmd being Super.
        auto parsed = menu::parse_accelerator(accelerator(hotkey));
        // Ends the test on a failed parse, since the next check reads through parsed.
        ASSERT_TRUE(parsed.has_value()) << accelerator_text;
        // Compares the four modifiers pair by pair, option with alt and command with super; the
        // key itself is not compared here.
        EXPECT_EQ(std::tie(parsed->control, parsed->alt, parsed->shift, parsed->super),
                  std::tie(hotkey.control, hotkey.option, hotkey.shift, hotkey.command))
            << accelerator_text;
    }
}

TEST(ShortcutLabels, DefaultChordsAndWhatEachActionRuns) {
    using pimo_capture_core::capture::CaptureMode;
    EXPECT_EQ(default_hotkey(ShortcutAction::CaptureRegion), chord("MS", "Digit1"));
    EXPECT_EQ(default_hotkey(ShortcutAction::ToggleRecording), chord("MS", "Digit2"));
    for (auto action : {ShortcutAction::CaptureActiveWindow, ShortcutAction::CaptureFullScreen,
                        ShortcutAction::OpenMainWindow, ShortcutAction::ToggleCamera})
        EXPECT_EQ(default_hotkey(action), std::nullopt);

    std::vector<std::string> ran;
    Actions actions{
        .begin_capture =
            [&](CaptureMode mode) { ran.push_back(fmt::format("capture {}", int(mode))); },
        .present_main = [&] { ran.push_back("main"); },
        .toggle_recording = [&] { ran.push_back("recording"); },
        .toggle_camera = [&] { ran.push_back("camera"); },
    };
    // The vector fills in the order of kActions, so reordering that list fails the comparison
    // below even if each action still reaches its callback.
    for (auto action : pimo_capture_core::shortcuts::kActions)
        dispatch(actions, action);
    EXPECT_EQ(ran,
              (std::vector<std::string>{fmt::format("capture {}", int(CaptureMode::Region)),
                                        fmt::format("capture {}", int(CaptureMode::ActiveWindow)),
                                        fmt::format("capture {}", int(CaptureMode::FullScreen)),
                                        "main", "recording", "camera"}));
    dispatch(Actions{}, ShortcutAction::ToggleCamera);  // an owner not yet set is only logged
}

}  // namespace
}  // namespace pimo_capture_lib::shortcuts
