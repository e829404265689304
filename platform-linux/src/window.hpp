// The window-lifecycle report: capture focus abandoned (code 0, the abandoned token), the
// application became active again (code 1, the current token) and a request to quit (code 2,
// token 0: SIGTERM, SIGINT or the end of the desktop session; the native side refuses it and
// leaves the quit to the shell).
#pragma once

#include <cstdint>
#include <functional>

#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::window {

using LifecycleHandler = void(std::uint32_t code, std::uint64_t token);

inline ffi::HandlerSlot<LifecycleHandler> HANDLER;

// Fills the slot and registers `on_lifecycle` with the native side; a second call is dropped.
void set_lifecycle_handler(std::function<LifecycleHandler> handler);

// Called by the native module on the main thread.
void on_lifecycle(std::uint32_t code, std::uint64_t token) noexcept;

}  // namespace pimo_capture_platform_linux::window
