// Keys pressed while the application's tray menu is open. On X11 the tray menu is drawn by the
// panel, in another process, so its key presses never reach this module: the handler is kept as
// the bridge asks, and never called.
#include <atomic>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/Threading.hpp"

namespace {

std::atomic<vq_menu_key_callback> handler{nullptr};

}  // namespace

extern "C" void vq_set_menu_key_handler(vq_menu_key_callback callback) {
    pimo_capture_native::requireMainThread();
    handler.store(callback, std::memory_order_release);
}
