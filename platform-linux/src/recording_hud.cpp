/*
 * Links the native recording HUD with the application: button actions arrive through `on_action`
 * and reach the registered handler, while state updates and the camera toggle go the other way.
 */
#include "platform-linux/src/recording_hud.hpp"

#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::recording_hud {

void set_handler(std::function<ActionHandler> handler) {
    // The slot is filled before the callback is installed, so an early action finds its handler.
    if (HANDLER.fill(std::move(handler)))
        vq_set_recording_hud_handler(&on_action);
}

void on_action(std::uint32_t snapshot, std::uint32_t action) noexcept {
    HANDLER.dispatch("recording HUD", snapshot, action);
}

void update(std::string_view state_json) {
    // The terminated copy lives only until this function returns.
    auto text = ffi::c_string(state_json);
    if (text)
        vq_update_recording_hud(text->c_str());
}

void toggle_camera() {
    vq_toggle_recording_camera();
}

}  // namespace pimo_capture_platform_linux::recording_hud

namespace pimo_capture_platform_linux {

void LinuxPlatform::set_recording_hud_handler(std::function<ActionHandler> handler) {
    recording_hud::set_handler(std::move(handler));
}

void LinuxPlatform::update_recording_hud(std::string_view state_json) {
    recording_hud::update(state_json);
}

void LinuxPlatform::toggle_recording_camera() {
    recording_hud::toggle_camera();
}

}  // namespace pimo_capture_platform_linux
