#include "platform-linux/src/window.hpp"

namespace pimo_capture_platform_linux::window {

void set_lifecycle_handler(std::function<LifecycleHandler> handler) {
    if (HANDLER.fill(std::move(handler)))
        vq_set_window_lifecycle_handler(&on_lifecycle);
}

void on_lifecycle(std::uint32_t code, std::uint64_t token) noexcept {
    HANDLER.dispatch("window lifecycle", code, token);
}

}  // namespace pimo_capture_platform_linux::window
