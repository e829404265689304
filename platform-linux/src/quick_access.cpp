/*
 * Links the native quick-access cards with the application: card intents arrive through
 * `on_action` and reach the registered handler, while `show` sends a snapshot the other way.
 */
#include "platform-linux/src/quick_access.hpp"

#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::quick_access {

void set_handler(std::function<CardHandler> handler) {
    // The slot is filled before the callback is installed, so an early intent finds its handler.
    if (HANDLER.fill(std::move(handler)))
        vq_set_quick_access_handler(&on_action);
}

void on_action(std::uint32_t card, std::uint32_t intent) noexcept {
    HANDLER.dispatch("quick access", card, intent);
}

bool show(std::string_view snapshot_json) {
    auto text = ffi::c_string(snapshot_json);
    return text && vq_show_quick_access(text->c_str());
}

}  // namespace pimo_capture_platform_linux::quick_access

namespace pimo_capture_platform_linux {

void LinuxPlatform::set_quick_access_handler(std::function<CardHandler> handler) {
    quick_access::set_handler(std::move(handler));
}

bool LinuxPlatform::show_quick_access_card(std::string_view snapshot_json) {
    return quick_access::show(snapshot_json);
}

}  // namespace pimo_capture_platform_linux
