/*
 * Decides which key combinations can be used and words the refusals. Validation sorts the key's
 * name into function key, letter or digit, or unsupported, and only letters and digits go on to
 * the modifier test. The JSON form accepts any key text, so a hotkey that was read still needs
 * `validate`.
 */
#include "core/src/hotkey.hpp"

#include <algorithm>

#include "core/src/json.hpp"

namespace pimo_capture_core::hotkey {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "F1" to "F20", written without a leading zero.
bool is_function_key(std::string_view key) {
    // The length limit keeps the number to two digits, so the sum below cannot overflow. "F20"
    // passes, "F21" fails the range check, and "F05" fails here on its zero.
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F' || key[1] == '0')
        return false;
    const auto digits = key.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), is_digit))
        return false;
    int number = 0;
    for (char c : digits)
        number = number * 10 + (c - '0');
    return number >= 1 && number <= 20;
}

// "KeyA" to "KeyZ" and "Digit0" to "Digit9".
bool is_letter_or_digit_key(std::string_view key) {
    // The exact length is checked before indexing, and case counts: "KeyA" passes, "Keya" and
    // "KeyAB" do not.
    if (key.size() == 4 && key.starts_with("Key"))
        return key[3] >= 'A' && key[3] <= 'Z';
    if (key.size() == 6 && key.starts_with("Digit"))
        return is_digit(key[5]);
    return false;
}

}  // namespace

void json_form(json::Record<Hotkey>& form) {
    form.type("Hotkey", "pimo_capture_core::hotkey");
    form.field("command", &Hotkey::command).doc("⌘ on macOS, the Windows key on Windows.");
    form.field("control", &Hotkey::control);
    form.field("option", &Hotkey::option).doc("⌥ on macOS, Alt on Windows.");
    form.field("shift", &Hotkey::shift);
    form.field("key", &Hotkey::key).doc("`KeyA`…`KeyZ`, `Digit0`…`Digit9` or `F1`…`F20`.");
}

std::string_view display(HotkeyError error) {
    switch (error) {
        case HotkeyError::UnsupportedKey:
            return "only letters, digits and function keys can be used";
        case HotkeyError::MissingModifier:
            return "letters and digits need Command, Control or Option";
    }
    return "";
}

std::expected<void, HotkeyError> Hotkey::validate() const {
    // Function keys return before the modifier test, so F5 is accepted alone or with Shift. An
    // unsupported key is reported ahead of a missing modifier.
    if (is_function_key(key))
        return {};
    if (!is_letter_or_digit_key(key))
        return std::unexpected(HotkeyError::UnsupportedKey);
    // Shift alone would take over typing a capital letter or a symbol everywhere.
    if (!command && !control && !option)
        return std::unexpected(HotkeyError::MissingModifier);
    return {};
}

}  // namespace pimo_capture_core::hotkey
