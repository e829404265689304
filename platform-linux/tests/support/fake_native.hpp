// A stand-in for libpimo_capture_native.so with the same C interface (bridge.h), for the adapter's
// tests: buffers the tests make and can make unreadable, and a record of every registration and
// pass-through call. Link it in place of the native library; nothing of it needs a display.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/window.hpp"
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

// One display record of `vq_list_displays`.
using DisplayRecord = vq_display;

// One frame of a fake capture batch: what `vq_capture_frame_info` answers and what
// `vq_capture_frame_render` writes (every byte `fill`).
struct FakeFrame {
    explicit FakeFrame(std::uint32_t id, intptr_t width = 1, intptr_t height = 1,
                       std::uint8_t fill = 0)
        : id(id), width(width), height(height), fill(fill) {}

    std::uint32_t id = 0;
    intptr_t width = 1;
    intptr_t height = 1;
    std::uint8_t fill = 0;
    bool info_ok = true;
    bool render_ok = true;
};

// Everything the fake was asked, and what it answers. Tests reset it first.
struct State {
    int live_buffers = 0;  // made and not yet freed

    int lifecycle_registrations = 0;
    vq_window_lifecycle_callback lifecycle = nullptr;
    vq_log_callback log = nullptr;
    int menu_key_registrations = 0;
    vq_menu_key_callback menu_key = nullptr;
    int quick_access_registrations = 0;
    vq_quick_access_callback quick_access = nullptr;
    int recording_hud_registrations = 0;
    vq_recording_hud_callback recording_hud = nullptr;
    int video_preview_registrations = 0;
    vq_video_preview_callback video_preview = nullptr;

    // `vq_list_windows`: its answer, and the windows it hands over one by one when it answers true.
    bool list_windows_ok = true;
    std::vector<pimo_capture_core::window::WindowInfo> windows;

    // `vq_list_displays`: the records, and from the second call on `displays_later` when the list
    // changes in between; `displays_fail_on_call` (1 or 2) makes that call answer -1.
    std::vector<DisplayRecord> displays;
    std::optional<std::vector<DisplayRecord>> displays_later;
    int displays_fail_on_call = 0;
    int displays_calls = 0;
    std::uint32_t display_under_cursor = 0;

    // `vq_capture_all_displays`: its code, its error text, and on success a batch of `frames`.
    std::int32_t capture_code = VQ_CAPTURE_OK;
    std::string capture_error;
    std::vector<FakeFrame> frames;
    std::optional<bool> capture_excluding;  // the flag of the last call
    int live_batches = 0;                   // made and not yet freed

    // The keychain: the read's code and its data reply (none: no buffer), and the error reply
    // every failing call hands over (none: no buffer).
    std::int32_t keychain_read_code = VQ_KEYCHAIN_MISSING;
    std::optional<std::string> keychain_value;
    BufferOptions keychain_value_buffer;
    bool keychain_write_ok = true;
    bool keychain_delete_ok = true;
    std::optional<std::string> keychain_error;
    std::vector<std::string> keychain_written;
    int keychain_deletes = 0;
    std::vector<std::string> keychain_names;  // "service/account" of each call

    // The clipboard: each call's answer, the file copy's error text, and what was copied.
    bool pasteboard_ok = true;
    std::string pasteboard_file_error;
    std::vector<std::string> pasteboard_pngs;
    std::vector<std::string> pasteboard_texts;
    std::vector<std::string> pasteboard_files;
    int pasteboard_hand_overs = 0;

    // The Trash: its answer, the error reply it hands over (none: no buffer), and each call's
    // document and media paths.
    bool trash_ok = true;
    std::optional<std::string> trash_reply;
    BufferOptions trash_reply_buffer;
    std::vector<std::pair<std::string, std::string>> trashed;

    // Thumbnails: the answer, its error text, and each call's arguments.
    struct ThumbnailCall {
        std::string source;
        bool video = false;
        std::string destination;
        std::int64_t max_pixels = 0;
        bool operator==(const ThumbnailCall&) const = default;
    };
    bool thumbnail_ok = true;
    std::string thumbnail_error;
    std::vector<ThumbnailCall> thumbnails;

    // The video preview: each call written as one line of text ("frame 7 0 1 2 3 4", "transport
    // 7 9 1 1 1500 0", "layers 7 10 {…}", "close"); the timeline request's JSON text and its
    // answer.
    std::vector<std::string> video_preview_calls;
    std::string video_preview_timeline_request;
    bool video_preview_timeline_ok = true;
    std::string video_preview_timeline_error;

    std::vector<std::string> quick_access_shown;
    bool quick_access_answer = true;
    // Toasts as "success <title>|<detail>", "warning …" or "link …".
    std::vector<std::string> toasts;
    std::vector<std::string> recording_hud_updates;
    int recording_camera_toggles = 0;

    // `vq_recording_start`: every call's arguments; a non-empty error fails it with that text.
    struct RecordingStart {
        std::uint32_t id = 0, kind = 0, display = 0, window = 0;
        double x = 0, y = 0, width = 0, height = 0;
        std::uint32_t quality = 0, keystrokes = 0;
        std::string destination, audio, camera;
    };
    std::vector<RecordingStart> recording_starts;
    std::string recording_start_error;
    // `vq_recording_control`: every (id, action); per action the error it fails with, else the
    // answer text (empty when not given).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recording_controls;
    std::map<std::uint32_t, std::string> recording_control_errors;
    std::map<std::uint32_t, std::string> recording_control_answers;
    // `vq_recording_recover`: every (staging, name). A staging package named in the errors fails
    // with its text; any other is renamed "<name>.movo" beside it, as the native side does once
    // it has written the manifest the test put there.
    std::vector<std::pair<std::string, std::string>> recoveries;
    std::map<std::string, std::string> recovery_errors;

    // Capture focus: what `vq_begin_capture_focus` answers (none: it leaves the flag unwritten).
    std::uint64_t focus_token = 1;
    std::optional<bool> exclude_own_windows = false;
    // Overlay backdrops: each call, and the releases still owed (`release_backdrops` pays them;
    // a frame of width or height 0, or any while `refuse_backdrops`, is let go at once).
    bool refuse_backdrops = false;
    struct Backdrop {
        intptr_t width = 0, height = 0;
        std::array<double, 4> dim{};
        void* context = nullptr;
        vq_release_callback release = nullptr;
        const void* pixels = nullptr;
    };
    std::vector<Backdrop> backdrops;
    std::vector<Backdrop> owed_releases;
    std::vector<std::array<double, 4>> live_backdrops;
    // `vq_recording_audio_inputs` and `vq_recording_camera_inputs`: each call's operation, the
    // answer, its error text and the reply it hands over (none: no buffer).
    std::vector<std::uint32_t> audio_input_operations;
    bool audio_inputs_ok = true;
    std::string audio_inputs_error;
    std::optional<std::string> audio_inputs_reply;
    BufferOptions audio_inputs_buffer;
    std::vector<std::uint32_t> camera_input_operations;
    bool camera_inputs_ok = true;
    std::string camera_inputs_error;
    std::optional<std::string> camera_inputs_reply;
    BufferOptions camera_inputs_buffer;
    // `vq_recording_camera_preview`: each call's camera, and the error that fails it (none: true).
    std::vector<std::string> camera_previews;
    std::optional<std::string> camera_preview_error;
    // The video editor: `vq_video_info`'s answer (its values when `video_info_error` is empty);
    // `vq_recording_project_layers`' reply (none: no buffer); `vq_video_export`'s code, its error
    // text and the fractions it reports until the callback answers false; each call's arguments.
    std::uint32_t video_duration_ms = 0;
    std::int64_t video_width = 0;
    std::int64_t video_height = 0;
    std::string video_info_error;
    std::vector<std::string> video_info_paths;
    std::optional<std::string> project_layers_reply;
    std::vector<float> export_fractions;
    std::int32_t export_code = VQ_EXPORT_DONE;
    std::string export_error;
    struct VideoExport {
        std::string request;
        std::vector<const std::uint8_t*> pixels;
        std::vector<bool> answers;  // the callback's answers
    };
    std::vector<VideoExport> exports;
};

State& state();
void reset();
// Lets go of every backdrop still held, as the native side does when the image is dropped.
void release_backdrops();

}  // namespace pimo_capture_platform_linux::fake_native
