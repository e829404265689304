/*
 * Decides what a key press or mouse action shows and whether the recording's mode lets it through,
 * without asking the X server anything. keystroke() and mouseAction() filter by mode and build a
 * Keystroke, whose constructor fixes the order of the modifiers and whose keys() later turns it
 * into texts. ClickCounter holds the one piece of state kept between calls; its count belongs in
 * the Click given to mouseAction().
 */
#include "platform-linux/native/src/recording/Keystroke.hpp"

#include <X11/keysym.h>
#include <glib.h>

#include <cmath>
#include <memory>

namespace pimo_capture_native {

namespace {

// There is no default case, so a compiler's switch warning can point out an enumerator added
// later.
const char* symbol(KeyModifier modifier) {
    switch (modifier) {
        case KeyModifier::control:
            return "⌃";
        case KeyModifier::option:
            return "⌥";
        case KeyModifier::shift:
            return "⇧";
        case KeyModifier::command:
            return "⌘";
    }
    return "";
}

// keys() glues these names into phrases, and actionText() looks for "left " in the result, so the
// spelling of the two must agree.
const char* buttonName(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return "left";
        case MouseButton::right:
            return "right";
        case MouseButton::middle:
            return "middle";
    }
    return "";
}

// "left " removed and the first letter in upper case: "double left click" reads "Double click".
std::string actionText(std::string text) {
    // 5 is the length of "left " with its space: "left click" becomes "click", then "Click" below.
    for (auto at = text.find("left "); at != std::string::npos; at = text.find("left "))
        text.erase(at, 5);
    // Raises an ASCII letter and nothing else; a text that starts with a number stays, as in "4×
    // click".
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Unicode upper case, so "ñ" gives "Ñ" and the result may be longer than the input. GLib allocates
// it, hence g_free as the deleter.
std::string upper(const std::string& label) {
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_utf8_strup(label.c_str(), static_cast<gssize>(label.size())), g_free);
    return text ? std::string(text.get()) : std::string();
}

// Shift is left out because with a letter it is ordinary typing; mouseAction() adds it for clicks
// and drags.
bool anyShortcutModifier(KeyModifiers held) {
    return held.control || held.option || held.command;
}

}  // namespace

std::optional<MouseButton> mouseButtonOfX(unsigned int button) {
    switch (button) {
        case 1:
            return MouseButton::left;
        case 3:
            return MouseButton::right;
        case 2:
            return MouseButton::middle;
        default:
            return std::nullopt;
    }
}

// Modifiers go in by a fixed order and not by order of pressing, so equal sets compare equal under
// the defaulted ==.
Keystroke::Keystroke(KeyModifiers held, Input what) : input(std::move(what)) {
    if (held.control)
        modifiers.push_back(KeyModifier::control);
    if (held.option)
        modifiers.push_back(KeyModifier::option);
    if (held.shift)
        modifiers.push_back(KeyModifier::shift);
    if (held.command)
        modifiers.push_back(KeyModifier::command);
}

std::vector<std::string> Keystroke::keys() const {
    std::vector<std::string> texts;
    for (KeyModifier modifier : modifiers)
        texts.emplace_back(symbol(modifier));
    if (const auto* key = std::get_if<Key>(&input)) {
        texts.push_back(key->label);
    } else if (const auto* click = std::get_if<Click>(&input)) {
        // A count of 1 gets no prefix. A right click with count 2 gives "Double right click", a
        // left one with count 4 gives "4× click".
        std::string prefix;
        if (click->count == 2)
            prefix = "double ";
        else if (click->count == 3)
            prefix = "triple ";
        else if (click->count != 1)
            prefix = std::to_string(click->count) + "× ";
        texts.push_back(actionText(prefix + buttonName(click->button) + " click"));
    } else {
        // std::get throws if the input is not a Drag, so a further alternative in Input needs its
        // own branch above.
        texts.push_back(
            actionText(std::string(buttonName(std::get<Drag>(input).button)) + " drag"));
    }
    return texts;
}

std::optional<std::string> specialKeyLabel(std::uint32_t keysym) {
    // The keysyms of F1 to F20 are consecutive: XK_F3 - XK_F1 + 1 is 3, which gives "F3".
    if (keysym >= XK_F1 && keysym <= XK_F20)
        return "F" + std::to_string(keysym - XK_F1 + 1);
    switch (keysym) {
        case XK_Return:
            return "↩";
        case XK_KP_Enter:
            return "⌤";
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return "⇥";
        case XK_BackSpace:
            return "⌫";
        case XK_Delete:
            return "⌦";
        case XK_Escape:
            return "⎋";
        case XK_Left:
            return "←";
        case XK_Right:
            return "→";
        case XK_Up:
            return "↑";
        case XK_Down:
            return "↓";
        case XK_Home:
            return "↖";
        case XK_End:
            return "↘";
        case XK_Prior:
            return "⇞";
        case XK_Next:
            return "⇟";
        case XK_space:
            return "Space";
        default:
            return std::nullopt;
    }
}

std::optional<Keystroke> keystroke(std::int64_t keyCode, std::uint32_t keysym, KeyModifiers held,
                                   const std::string& label, KeystrokeMode mode) {
    if (mode == KeystrokeMode::off)
        return std::nullopt;
    // The fixed label wins over the typed text, as keys such as Return and Escape type control
    // characters that show nothing.
    const std::optional<std::string> special = specialKeyLabel(keysym);
    const std::string name = special ? *special : upper(label);
    // Reached by keys with neither a fixed label nor text, such as Shift pressed alone.
    if (name.empty())
        return std::nullopt;
    // Space has a fixed label but counts as typing. In shortcuts mode F5, Ctrl+A and Ctrl+Space
    // pass, while a plain "a", Shift+A and Space are dropped.
    const bool shortcut = anyShortcutModifier(held) || (special && keysym != XK_space);
    if (mode == KeystrokeMode::shortcuts && !shortcut)
        return std::nullopt;
    return Keystroke(held, Keystroke::Key{name, keyCode});
}

std::optional<Keystroke> mouseAction(const Keystroke::Input& input, KeyModifiers held,
                                     KeystrokeMode mode) {
    // Refusing a Key here is what makes the std::get<Drag> below valid for whatever is not a
    // Click.
    if (mode == KeystrokeMode::off || std::holds_alternative<Keystroke::Key>(input))
        return std::nullopt;
    const bool anyModifier = anyShortcutModifier(held) || held.shift;
    // In shortcuts mode a plain single left click or left drag is dropped; a double click, another
    // button or a held modifier, Shift included, makes it notable.
    bool notable = anyModifier;
    if (const auto* click = std::get_if<Keystroke::Click>(&input))
        notable = notable || click->button != MouseButton::left || click->count > 1;
    else
        notable = notable || std::get<Keystroke::Drag>(input).button != MouseButton::left;
    if (mode == KeystrokeMode::shortcuts && !notable)
        return std::nullopt;
    return Keystroke(held, input);
}

std::int64_t ClickCounter::press(MouseButton button, std::int64_t timeMs, double x, double y) {
    // `button_` is empty before the first press and so equals no button, which starts the count at
    // 1. A server time that runs backwards also starts a new count.
    const bool continues = button_ == button && timeMs - timeMs_ >= 0 &&
                           timeMs - timeMs_ <= doubleClickMs_ &&
                           std::hypot(x - x_, y - y_) <= distance_;
    // Each press is measured against the one before, not the first. With a limit of 400 ms,
    // presses at 1000, 1300 and 1650 on one spot count 1, 2, 3, and one at 2100 is 450 ms late and
    // counts 1.
    count_ = continues ? count_ + 1 : 1;
    button_ = button;
    timeMs_ = timeMs;
    x_ = x;
    y_ = y;
    return count_;
}

}  // namespace pimo_capture_native
