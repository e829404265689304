// Keys pressed while a menu of the process (the tray's, when no StatusNotifier host draws it)
// holds the keyboard, offered to the shell's hotkeys.
#pragma once

#include <cstdint>
#include <functional>

#include "core/src/ports/desktop.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::menu_keys {

using MenuKeyPress = pimo_capture_core::ports::MenuKeys::MenuKeyPress;
using KeyHandler = pimo_capture_core::ports::MenuKeys::KeyHandler;

inline ffi::HandlerSlot<KeyHandler> HANDLER;

void set_handler(std::function<KeyHandler> handler);

// Called by the native module on the main thread. Modifier bits: command 1, control 2, option 4,
// shift 8; higher bits are ignored. False before registration, for a key name that is not UTF-8,
// and when the handler fails.
bool on_key(const char* key, std::uint32_t modifiers, bool perform) noexcept;

}  // namespace pimo_capture_platform_linux::menu_keys
