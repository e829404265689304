#include "platform-linux/tests/support/fake_native.hpp"

#include <cstring>

struct vq_buffer {
    std::string bytes;
    pimo_capture_platform_linux::fake_native::BufferOptions options;
};

namespace pimo_capture_platform_linux::fake_native {

State& state() {
    static State instance;
    return instance;
}

void reset() {
    int live = state().live_buffers;
    state() = State{};
    state().live_buffers = live;  // buffers outlive a reset; freeing them still counts
}

vq_buffer* make_buffer(std::string bytes, BufferOptions options) {
    ++state().live_buffers;
    return new vq_buffer{std::move(bytes), options};
}

}  // namespace pimo_capture_platform_linux::fake_native

using pimo_capture_platform_linux::fake_native::state;

extern "C" {

intptr_t vq_buffer_len(const vq_buffer* buffer) {
    return buffer->options.reported_length.value_or(static_cast<intptr_t>(buffer->bytes.size()));
}

bool vq_buffer_copy(const vq_buffer* buffer, uint8_t* destination, intptr_t length) {
    if (!buffer->options.copyable || length < 0 ||
        static_cast<std::size_t>(length) != buffer->bytes.size())
        return false;
    if (length > 0)
        std::memcpy(destination, buffer->bytes.data(), buffer->bytes.size());
    return true;
}

void vq_buffer_free(vq_buffer* buffer) {
    --state().live_buffers;
    delete buffer;
}

bool vq_list_windows(vq_buffer** reply) {
    if (!state().list_windows_ok)
        return false;
    if (state().list_windows_reply)
        *reply = pimo_capture_platform_linux::fake_native::make_buffer(*state().list_windows_reply,
                                                                       state().list_windows_buffer);
    return true;
}

void vq_set_window_lifecycle_handler(vq_window_lifecycle_callback callback) {
    ++state().lifecycle_registrations;
    state().lifecycle = callback;
}

void vq_set_menu_key_handler(vq_menu_key_callback callback) {
    ++state().menu_key_registrations;
    state().menu_key = callback;
}

void vq_set_quick_access_handler(vq_quick_access_callback callback) {
    ++state().quick_access_registrations;
    state().quick_access = callback;
}

bool vq_show_quick_access(const char* snapshot) {
    state().quick_access_shown.emplace_back(snapshot);
    return state().quick_access_answer;
}

void vq_set_recording_hud_handler(vq_recording_hud_callback callback) {
    ++state().recording_hud_registrations;
    state().recording_hud = callback;
}

void vq_update_recording_hud(const char* json) {
    state().recording_hud_updates.emplace_back(json);
}

void vq_toggle_recording_camera(void) {
    ++state().recording_camera_toggles;
}

void vq_set_video_preview_handler(vq_video_preview_callback callback) {
    ++state().video_preview_registrations;
    state().video_preview = callback;
}

}  // extern "C"
