#include "platform-linux/src/quick_access.hpp"

namespace pimo_capture_platform_linux::quick_access {

void set_handler(std::function<CardHandler> handler) {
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
