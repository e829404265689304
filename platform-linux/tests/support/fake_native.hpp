// A stand-in for libpimo_capture_native.so with the same C interface (bridge.h), for the adapter's
// tests: buffers the tests make and can make unreadable, and a record of every registration and
// pass-through call. Link it in place of the native library; nothing of it needs a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/bridge.h"

namespace pimo_capture_platform_linux::fake_native {

struct BufferOptions {
    // False: `vq_buffer_copy` refuses whatever length it is given.
    bool copyable = true;
    // What `vq_buffer_len` answers, when not the byte count.
    std::optional<intptr_t> reported_length;
};

// A buffer as the native side would hand it over, with its one reference.
vq_buffer* make_buffer(std::string bytes, BufferOptions options = {});

// Everything the fake was asked, and what it answers. Tests reset it first.
struct State {
    int live_buffers = 0;  // made and not yet freed

    int lifecycle_registrations = 0;
    vq_window_lifecycle_callback lifecycle = nullptr;
    int menu_key_registrations = 0;
    vq_menu_key_callback menu_key = nullptr;
    int quick_access_registrations = 0;
    vq_quick_access_callback quick_access = nullptr;
    int recording_hud_registrations = 0;
    vq_recording_hud_callback recording_hud = nullptr;
    int video_preview_registrations = 0;
    vq_video_preview_callback video_preview = nullptr;

    // `vq_list_windows`: its answer, and the reply it hands over when it answers true.
    bool list_windows_ok = true;
    std::optional<std::string> list_windows_reply = "[]";
    BufferOptions list_windows_buffer;

    std::vector<std::string> quick_access_shown;
    bool quick_access_answer = true;
    std::vector<std::string> recording_hud_updates;
    int recording_camera_toggles = 0;
};

State& state();
void reset();

}  // namespace pimo_capture_platform_linux::fake_native
