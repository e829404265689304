// Keys typed while a menu of the process holds the keyboard. A GTK menu grabs the keyboard, so
// the global hotkeys cannot fire while one is open (the tray's menu, when no StatusNotifier host
// draws it in the panel). While any `GtkMenu` is mapped, each key press is offered to the shell
// first: a key it claims closes every open menu and is handed back to be performed once the last
// one is gone; other keys reach the menu unchanged. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pimo_capture_native::MenuKeys {

// The key's name by its position on the keyboard ("KeyA" .. "KeyZ", "Digit0" .. "Digit9",
// "F1" .. "F20") from the X keymap's key name of `keycode` (<AC01>, <AE01>, <FK01> …); none for
// any other key. Follows the position, not the character the layout puts there.
std::optional<std::string> keyName(std::uint32_t keycode);

// The shell's modifier bits of a GDK modifier state: Super 1, Control 2, Alt 4, Shift 8. Caps
// Lock, Num Lock and the rest are dropped.
std::uint32_t modifierBits(std::uint32_t gdkState);

// Offered each key pressed while a menu is open: true when the shell claims it; `perform` is
// false while the menus are still open and true once the claimed key is to be performed.
using KeyHandler = bool (*)(const char* key, std::uint32_t modifiers, bool perform);
void setHandler(KeyHandler handler);

// Watches every menu of the process from now on (once; later calls do nothing).
void install();

}  // namespace pimo_capture_native::MenuKeys
