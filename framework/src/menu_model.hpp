// A menu as plain values (entries, check entries, separators, submenus) and the accelerator texts
// the shell writes ("CmdOrCtrl+,", "CmdOrCtrl+Q", "Shift+Cmd+Digit1"), parsed into a key and
// modifiers. No toolkit here: `menu_widget` builds the GTK menu from this model.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pimo_framework::menu_model {

// A key with modifiers. CmdOrCtrl is Control here; Cmd (Command, Super, Meta) is Super.
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    std::uint32_t keysym = 0;  // the X keysym of the key (lower case for letters)

    bool operator==(const Accelerator&) const = default;
};

// Modifiers joined by "+" and ending in exactly one key: a printable character (",", "Q"),
// "KeyA"–"KeyZ", "Digit0"–"Digit9", "F1"–"F24", or a named key ("Space", "Enter", "Escape",
// "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", the arrows,
// "Plus", "Minus", "Comma", "Period"). Modifier names are compared without regard to case.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

enum class Check { Plain, Unchecked, Checked };

struct Separator {
    bool operator==(const Separator&) const = default;
};

struct Entry {
    std::string id{};  // what activation reports; unique within one menu
    std::string label{};
    std::optional<std::string> accelerator{};  // in the form `parse_accelerator` reads
    bool enabled = true;
    Check check = Check::Plain;

    bool operator==(const Entry&) const = default;
};

struct Item;

struct Submenu {
    std::string label{};
    bool enabled = true;
    // Without a default member initializer: with one, clang asks for `Item` whole right here.
    std::vector<Item> children;

    bool operator==(const Submenu&) const;
};

struct Item {
    std::variant<Separator, Submenu, Entry> value;

    bool operator==(const Item&) const = default;
};

using Menu = std::vector<Item>;

inline bool Submenu::operator==(const Submenu&) const = default;

}  // namespace pimo_framework::menu_model
