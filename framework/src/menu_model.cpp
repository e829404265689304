/*
 * Parses accelerator text in one pass from left to right, splitting at each "+". Every piece
 * followed by a "+" must name a modifier and sets its flag; the last piece must name a key and
 * ends the parse. The first piece that fits neither role stops it with a message quoting the whole
 * text. Lookups are pure functions over fixed names, so nothing is shared between calls.
 */
#include "framework/src/menu_model.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace pimo_framework::menu_model {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Texts of different length are unequal; the 32 is the distance between "A" and "a" in ASCII.
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::optional<int> number_after(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix) || text.size() == prefix.size())
        return std::nullopt;
    // The whole rest must be a number that fits an int, so "F5x" and an overflowing value give
    // none. A minus sign is read, hence the caller's lower bound.
    int value = 0;
    auto digits = text.substr(prefix.size());
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The array size must equal the number of rows: a spare slot would have an empty name, and the
// empty token after a trailing "+" would match it. "Plus" needs a name because a literal "+" is
// always taken as the separator.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 24> kNamedKeys{{
    {"Space", XK_space},         {"Enter", XK_Return},   {"Return", XK_Return},
    {"Escape", XK_Escape},       {"Esc", XK_Escape},     {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},  {"Insert", XK_Insert},
    {"Home", XK_Home},           {"End", XK_End},        {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},  {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right},
    {"ArrowUp", XK_Up},          {"ArrowDown", XK_Down}, {"Left", XK_Left},
    {"Right", XK_Right},         {"Up", XK_Up},          {"Down", XK_Down},
    {"Plus", XK_plus},           {"Minus", XK_minus},    {"Comma", XK_comma},
}};

std::optional<std::uint32_t> key_of(std::string_view key) {
    // An upper-case letter means the key, not Shift: "Q" and "q" both give the keysym of "q". A
    // blank is refused here and has to be written "Space".
    if (key.size() == 1) {
        char c = key[0];
        if (c >= 'A' && c <= 'Z')
            return static_cast<std::uint32_t>(c - 'A' + 'a');
        // Printable ASCII characters are their own keysyms.
        if (c > ' ' && c <= '~')
            return static_cast<std::uint32_t>(c);
        return std::nullopt;
    }
    // These two forms are matched with exact case, unlike the named keys below: "KeyQ" gives "q",
    // "keyq" gives nothing.
    if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z')
        return static_cast<std::uint32_t>(key[3] - 'A' + 'a');
    if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9')
        return static_cast<std::uint32_t>(key[5]);
    // The function keysyms are consecutive, so "F5" is XK_F1 + 4.
    if (auto n = number_after(key, "F"); n && *n >= 1 && *n <= 24)
        return static_cast<std::uint32_t>(XK_F1 + (*n - 1));
    if (equals_ignoring_case(key, "Period"))
        return XK_period;
    for (auto& [name, keysym] : kNamedKeys) {
        if (equals_ignoring_case(key, name))
            return keysym;
    }
    return std::nullopt;
}

// Sets the modifier named `name`; false when it names none.
bool add_modifier(Accelerator& accelerator, std::string_view name) {
    // Each return assigns the flag and yields true in one step, so naming a modifier twice does no
    // harm.
    for (auto each :
         {"CmdOrCtrl", "CommandOrControl", "CmdOrControl", "CommandOrCtrl", "Ctrl", "Control"}) {
        if (equals_ignoring_case(name, each))
            return accelerator.control = true;
    }
    for (auto each : {"Cmd", "Command", "Super", "Meta"}) {
        if (equals_ignoring_case(name, each))
            return accelerator.super = true;
    }
    for (auto each : {"Alt", "Option"}) {
        if (equals_ignoring_case(name, each))
            return accelerator.alt = true;
    }
    if (equals_ignoring_case(name, "Shift"))
        return accelerator.shift = true;
    return false;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    auto fail = [&](std::string_view why) {
        return std::unexpected("invalid accelerator \"" + std::string(text) +
                               "\": " + std::string(why));
    };
    if (text.empty())
        return fail("it is empty");
    Accelerator accelerator;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        // Without a further "+" the count is `npos`, which takes the rest of the text. After a
        // trailing "+", `start` equals the size, where `substr` gives an empty token rather than
        // throwing.
        auto token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
        if (plus == std::string_view::npos) {
            auto keysym = key_of(token);
            if (!keysym)
                return fail(token.empty() ? "no key follows the last \"+\""
                                          : "\"" + std::string(token) + "\" is no key");
            // "Shift+Cmd+Digit1" arrives here on the third round with shift and super set and the
            // keysym of "1".
            accelerator.keysym = *keysym;
            return accelerator;
        }
        if (!add_modifier(accelerator, token))
            return fail("\"" + std::string(token) + "\" is no modifier");
        // Moves past the separator, so each round starts further on and the loop ends.
        start = plus + 1;
    }
}

}  // namespace pimo_framework::menu_model
