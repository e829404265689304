/*
 * Checks parse_accelerator against two tables: accepted spellings with the exact modifiers and X11
 * keysym they must give, and refused texts, whose error must start with "invalid accelerator".
 */
#include "framework/src/menu_model.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace pimo_framework::menu_model {
namespace {

TEST(Accelerator, ParsesTheShellsForms) {
    struct Case {
        std::string_view text;
        Accelerator expected;
    };
    // CmdOrCtrl means control here, while a bare Cmd means super. Letters give the lower-case
    // keysym, and Digit1 stays XK_1 even with Shift, because the modifier is reported in its own
    // field.
    for (auto& [text, expected] : std::vector<Case>{
             {"CmdOrCtrl+,", {.control = true, .keysym = XK_comma}},
             {"CmdOrCtrl+Q", {.control = true, .keysym = XK_q}},
             {"CmdOrCtrl+O", {.control = true, .keysym = XK_o}},
             {"Shift+Cmd+Digit1", {.shift = true, .super = true, .keysym = XK_1}},
             {"Ctrl+Alt+Shift+Cmd+KeyS",
              {.control = true, .alt = true, .shift = true, .super = true, .keysym = XK_s}},
             {"option+command+F13", {.alt = true, .super = true, .keysym = XK_F13}},
             {"F5", {.keysym = XK_F5}},
             {"CommandOrControl+Space", {.control = true, .keysym = XK_space}},
             {"Control+Plus", {.control = true, .keysym = XK_plus}},
             {"Super+ArrowUp", {.super = true, .keysym = XK_Up}},
         }) {
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(Accelerator, RefusesWhatIsNoAccelerator) {
    // Covers modifiers without a key, an unknown modifier, two keys and a misspelt key; F25 is
    // refused although F13 is accepted above.
    for (auto text : {"", "CmdOrCtrl+", "Cmd", "Hyper+Q", "CmdOrCtrl+Q+W", "F25", "Digit10",
                      "Ctrl++", "Shift+Enterr"}) {
        auto parsed = parse_accelerator(text);
        EXPECT_FALSE(parsed.has_value()) << text;
        if (!parsed) {
            EXPECT_TRUE(parsed.error().starts_with("invalid accelerator")) << parsed.error();
        }
    }
}

}  // namespace
}  // namespace pimo_framework::menu_model
