// The quick-access shelf's card intents (2 edit the card's capture, 0 the card left the shelf)
// and showing a card for a snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::quick_access {

using CardHandler = void(std::uint32_t card, std::uint32_t intent);

inline ffi::HandlerSlot<CardHandler> HANDLER;

void set_handler(std::function<CardHandler> handler);

// Called by the native module on the main thread.
void on_action(std::uint32_t card, std::uint32_t intent) noexcept;

// Main thread. Shows the card of the snapshot JSON built by the shell; false when the native side
// refuses it, or without asking when the text holds a NUL byte.
bool show(std::string_view snapshot_json);

}  // namespace pimo_capture_platform_linux::quick_access
