// What key presses, clicks and drags show in each keystroke mode.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform-linux/native/src/recording/Keystroke.hpp"

namespace pimo_capture_native {
namespace {

using Texts = std::vector<std::string>;

constexpr KeyModifiers kNone{};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kControl{.control = true};
constexpr KeyModifiers kCommand{.command = true};
constexpr KeyModifiers kCommandShift{.shift = true, .command = true};
// Designated initializers must follow the order in which the members are declared. The expected
// texts list the symbols in the same order: ⌃, ⌥, ⇧, ⌘.
constexpr KeyModifiers kEvery{.control = true, .option = true, .shift = true, .command = true};

// Keeps "nothing is shown" apart from a list of texts, so both outcomes fit in one expected value.
std::optional<Texts> shown(std::optional<Keystroke> stroke) {
    if (!stroke)
        return std::nullopt;
    return stroke->keys();
}

TEST(Keystroke, KeyPressDecisionsInBothModes) {
    struct Case {
        std::uint32_t keysym;
        const char* label;
        KeyModifiers held;
        std::optional<Texts> shortcuts;
        std::optional<Texts> all;
    };
    // In shortcuts mode a letter, digit or space needs Control or Command; Shift alone is not
    // enough. Keys such as Escape, Return and F20 appear without a modifier, and a modifier key
    // pressed by itself appears in neither mode. Return and keypad Enter carry the same label yet
    // show different symbols, so the keysym has to decide. Uppercasing may lengthen a label: "ß"
    // becomes "SS".
    const Case cases[] = {
        {XK_a, "a", kNone, std::nullopt, Texts{"A"}},
        {XK_a, "a", kShift, std::nullopt, Texts{"⇧", "A"}},
        {XK_a, "a", kCommand, Texts{"⌘", "A"}, Texts{"⌘", "A"}},
        {XK_a, "a", kCommandShift, Texts{"⇧", "⌘", "A"}, Texts{"⇧", "⌘", "A"}},
        {XK_a, "a", kEvery, Texts{"⌃", "⌥", "⇧", "⌘", "A"}, Texts{"⌃", "⌥", "⇧", "⌘", "A"}},
        {XK_space, " ", kNone, std::nullopt, Texts{"Space"}},
        {XK_space, " ", kControl, Texts{"⌃", "Space"}, Texts{"⌃", "Space"}},
        {XK_Escape, "\x1b", kNone, Texts{"⎋"}, Texts{"⎋"}},
        {XK_Return, "\r", kShift, Texts{"⇧", "↩"}, Texts{"⇧", "↩"}},
        {XK_KP_Enter, "\r", kNone, Texts{"⌤"}, Texts{"⌤"}},
        {XK_F20, "", kNone, Texts{"F20"}, Texts{"F20"}},
        {XK_Prior, "", kNone, Texts{"⇞"}, Texts{"⇞"}},
        {XK_Shift_L, "", kShift, std::nullopt, std::nullopt},
        {XK_Cyrillic_ef, "ф", kNone, std::nullopt, Texts{"Ф"}},
        {XK_ssharp, "ß", kNone, std::nullopt, Texts{"SS"}},
        {XK_1, "1", kControl, Texts{"⌃", "1"}, Texts{"⌃", "1"}},
    };
    for (const Case& c : cases) {
        // The first argument is the same for each row, so differences in the expected texts come
        // from the keysym, label and modifiers alone.
        EXPECT_EQ(shown(keystroke(38, c.keysym, c.held, c.label, KeystrokeMode::shortcuts)),
                  c.shortcuts)
            << c.label << " " << c.keysym;
        EXPECT_EQ(shown(keystroke(38, c.keysym, c.held, c.label, KeystrokeMode::all)), c.all)
            << c.label << " " << c.keysym;
        EXPECT_FALSE(keystroke(38, c.keysym, c.held, c.label, KeystrokeMode::off));
    }
    auto key = keystroke(38, XK_a, kNone, "a", KeystrokeMode::all);
    ASSERT_TRUE(key);
    // The stored key holds the text as shown, "A" rather than the label "a", together with the 38
    // that was passed in.
    EXPECT_EQ(key->input, Keystroke::Input(Keystroke::Key{"A", 38}));
    EXPECT_FALSE(key->isMouse());
}

TEST(Keystroke, MouseActionTextsAndDecisions) {
    using Click = Keystroke::Click;
    using Drag = Keystroke::Drag;
    // `all` is not optional because each of these actions is shown in that mode.
    struct Case {
        Keystroke::Input input;
        KeyModifiers held;
        std::optional<Texts> shortcuts;
        Texts all;
    };
    // A plain single left click and a plain left drag are hidden in shortcuts mode. Another
    // button, a repeated click or a held modifier makes the action appear, and here Shift alone is
    // enough, unlike with letters. Counts of two and three have words; four is written as "4×".
    const Case cases[] = {
        {Click{MouseButton::left, 1}, kNone, std::nullopt, {"Click"}},
        {Click{MouseButton::left, 2}, kNone, Texts{"Double click"}, {"Double click"}},
        {Click{MouseButton::right, 1}, kNone, Texts{"Right click"}, {"Right click"}},
        {Click{MouseButton::middle, 3},
         kNone,
         Texts{"Triple middle click"},
         {"Triple middle click"}},
        {Click{MouseButton::left, 4}, kNone, Texts{"4× click"}, {"4× click"}},
        {Click{MouseButton::left, 1}, kShift, Texts{"⇧", "Click"}, {"⇧", "Click"}},
        {Drag{MouseButton::left}, kNone, std::nullopt, {"Drag"}},
        {Drag{MouseButton::right}, kNone, Texts{"Right drag"}, {"Right drag"}},
        {Drag{MouseButton::left}, kControl, Texts{"⌃", "Drag"}, {"⌃", "Drag"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(mouseAction(c.input, c.held, KeystrokeMode::shortcuts)), c.shortcuts);
        EXPECT_EQ(shown(mouseAction(c.input, c.held, KeystrokeMode::all)), c.all);
        EXPECT_FALSE(mouseAction(c.input, c.held, KeystrokeMode::off));
    }
    // A key is not a mouse action, so it is refused even in the mode that shows everything.
    EXPECT_FALSE(mouseAction(Keystroke::Key{"A", 38}, kNone, KeystrokeMode::all));
}

TEST(Keystroke, XButtonsAndModes) {
    EXPECT_EQ(mouseButtonOfX(1), MouseButton::left);
    // X numbers the middle button 2 and the right button 3, so the order is not left, right,
    // middle.
    EXPECT_EQ(mouseButtonOfX(3), MouseButton::right);
    EXPECT_EQ(mouseButtonOfX(2), MouseButton::middle);
    for (unsigned int wheelOrExtra : {4u, 5u, 6u, 7u, 8u, 9u})
        EXPECT_FALSE(mouseButtonOfX(wheelOrExtra));
    EXPECT_EQ(keystrokeModeFromRaw(2), KeystrokeMode::all);
    // A raw value past the last mode gives no mode, not a default one.
    EXPECT_FALSE(keystrokeModeFromRaw(3));
}

TEST(ClickCounter, CountsPressesWithinTheDoubleClickTimeAndDistance) {
    // The two limits are the longest time and the greatest distance between presses that still
    // count together.
    ClickCounter counter(400, 5);
    EXPECT_EQ(counter.press(MouseButton::left, 1000, 10, 10), 1);
    // The move of 3 across and 4 down is a distance of exactly 5, and a press at the limit still
    // counts.
    EXPECT_EQ(counter.press(MouseButton::left, 1300, 13, 14), 2);
    // The gap of 400 is again exactly the limit. It runs from the previous press, since the first
    // one is already 700 back; the next press comes 401 later and starts over at 1.
    EXPECT_EQ(counter.press(MouseButton::left, 1700, 13, 14), 3);
    EXPECT_EQ(counter.press(MouseButton::left, 2101, 13, 14), 1);   // too late
    // Only 99 after the last press, but 19 - 13 = 6 exceeds the distance of 5.
    EXPECT_EQ(counter.press(MouseButton::left, 2200, 19, 14), 1);   // too far
    EXPECT_EQ(counter.press(MouseButton::right, 2300, 19, 14), 1);  // another button
    // The press that broke the run began a new one, so this second right press counts as 2.
    EXPECT_EQ(counter.press(MouseButton::right, 2400, 19, 14), 2);
}

}  // namespace
}  // namespace pimo_capture_native
