/* The native module's flat C interface: every function the core's platform adapter calls and every
 * callback the module calls back, with one declared width per argument. Included by both sides.
 *
 * Conventions shared by every function:
 * - Booleans are the one-byte C `bool` (0 or 1). Texts passed in are NUL-terminated UTF-8; the
 *   callee decodes them leniently (an ill-formed sequence becomes U+FFFD).
 * - Byte counts, capacities and lengths are signed machine words (`intptr_t`); display ids are
 *   `uint32_t`; result codes are `int32_t`.
 * - A variable-length reply is a `vq_buffer` handed over with one reference: read it with
 *   `vq_buffer_len` and `vq_buffer_copy` (exact length), then `vq_buffer_free` it once.
 * - An error text buffer is a caller-owned `char` array with its capacity; the callee writes a
 *   NUL-terminated UTF-8 message cut to capacity - 1 bytes. The adapter passes 1024 bytes, 512
 *   for `vq_capture_all_displays` and `vq_pasteboard_write_file`.
 * - An error reply slot (`vq_buffer** error`) is set to null by the caller; the callee stores a
 *   buffer holding the failure's text there only when it fails.
 * - Every callback from the module into the core arrives on the main thread, the thread that
 *   runs the GTK main loop.
 *
 * Thread kinds (enforced by the module): "calling thread", "main thread only" (called elsewhere
 * the process stops), "any thread, runs on the main thread" (the caller waits), "posted" (any
 * thread, runs on the main thread without waiting) and "blocking" (waits with a time limit;
 * called on the main thread the process stops).
 */
#ifndef PIMO_CAPTURE_NATIVE_BRIDGE_H
#define PIMO_CAPTURE_NATIVE_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VQ_API __attribute__((visibility("default")))

/* The framework's native window: every function that takes a window gets a live `GtkWindow*`,
 * borrowed for the length of the call. */
typedef struct _GtkWindow GtkWindow;

/* An immutable byte sequence handed over with exactly one reference. */
typedef struct vq_buffer vq_buffer;

/* The frozen pictures of one screenshot of all displays. */
typedef struct vq_capture_batch vq_capture_batch;
typedef struct vq_server_picture vq_server_picture;

/* ---- Logging (calling thread) ---- */

/* level: 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 critical. Called on the thread that
 * logged; the texts live for the length of the call. */
typedef void (*vq_log_callback)(uint32_t level, const char* target, const char* message);
/* Every line of the module goes to `callback` in place of the standard error; null goes back. */
VQ_API void vq_set_log_handler(vq_log_callback callback);

/* ---- Byte buffers (calling thread) ---- */

VQ_API intptr_t vq_buffer_len(const vq_buffer* buffer);
/* Copies and answers true only when `length` equals the byte count exactly (0 included). */
VQ_API bool vq_buffer_copy(const vq_buffer* buffer, uint8_t* destination, intptr_t length);
/* Gives back the reference that came with the pointer; exactly once. */
VQ_API void vq_buffer_free(vq_buffer* buffer);

/* ---- Displays (calling thread) ---- */

/* One active display: its id, its bounds in global logical points and its scale. */
typedef struct vq_display {
    uint32_t id;
    double x;
    double y;
    double width;
    double height;
    double scale;
} vq_display;
/* Writes up to `capacity` displays; answers the number of active displays, or -1 when they cannot
 * be read. */
VQ_API intptr_t vq_list_displays(vq_display* displays, intptr_t capacity);
/* The display under the pointer, 0 when none. */
VQ_API uint32_t vq_display_under_cursor(void);

/* ---- Pasteboard ---- */

/* Any thread, runs on the main thread. */
VQ_API bool vq_pasteboard_write_png(const uint8_t* bytes, intptr_t length);
/* Any thread, runs on the main thread; UTF-8 bytes without a terminator. */
VQ_API bool vq_pasteboard_write_text(const uint8_t* bytes, intptr_t length);
/* Blocking (120 s). */
VQ_API bool vq_pasteboard_write_file(const char* path, char* error, intptr_t capacity);
/* Main thread only; a step of quitting. Hands the copy this process owns to a running clipboard
 * manager (waiting at most 10 s), so that it can still be pasted afterwards. */
VQ_API void vq_pasteboard_hand_over(void);

/* ---- Keychain: the Secret Service (calling thread) ---- */

enum { VQ_KEYCHAIN_FOUND = 0, VQ_KEYCHAIN_MISSING = 1, VQ_KEYCHAIN_FAILED = 2 };
VQ_API int32_t vq_keychain_read(const char* service, const char* account, vq_buffer** data,
                                vq_buffer** error);
VQ_API bool vq_keychain_write(const char* service, const char* account, const uint8_t* bytes,
                              intptr_t length, vq_buffer** error);
VQ_API bool vq_keychain_delete(const char* service, const char* account, vq_buffer** error);

/* ---- Permissions ---- */

/* Calling thread. */
VQ_API bool vq_input_monitoring_granted(void);
VQ_API bool vq_request_input_monitoring(void);

/* ---- Menu keys (main thread only) ---- */

/* Modifier bits: command 1, control 2, option 4, shift 8. Called with the keys typed while a
 * GtkMenu of the process holds the keyboard (a panel drawing the tray menu itself sends none). */
typedef bool (*vq_menu_key_callback)(const char* key, uint32_t modifiers, bool perform);
VQ_API void vq_set_menu_key_handler(vq_menu_key_callback callback);

/* ---- Login item: XDG autostart (calling thread) ---- */

enum {
    VQ_LOGIN_ITEM_FAILED = -1,
    VQ_LOGIN_ITEM_DISABLED = 0,
    VQ_LOGIN_ITEM_ENABLED = 1,
    VQ_LOGIN_ITEM_REQUIRES_APPROVAL = 2
};
VQ_API int32_t vq_login_item_status(void);
VQ_API int32_t vq_set_login_item(bool enabled, vq_buffer** error);
VQ_API void vq_open_login_items_settings(void);

/* ---- System shortcuts (calling thread) ---- */

/* `bits` holds the modifier bits of each key name: command 1, control 2, option 4, shift 8. */
VQ_API void vq_system_shortcuts_in_use(const char* const* codes, const uint8_t* bits,
                                       intptr_t count, bool* in_use);
/* Starts the desktop's keyboard settings program: opened, none installed, or it did not start. */
enum { VQ_SETTINGS_OPENED = 0, VQ_SETTINGS_NOT_SUPPORTED = 1, VQ_SETTINGS_FAILED = 2 };
VQ_API int32_t vq_open_keyboard_settings(void);

/* ---- Application location (calling thread) ---- */

enum { VQ_APP_REPLACEABLE = 0, VQ_APP_READ_ONLY_VOLUME = 1, VQ_APP_TRANSLOCATED = 2 };
VQ_API int32_t vq_app_location(void);

/* ---- Thumbnails and the Trash (blocking) ---- */

/* 20 s. */
VQ_API bool vq_write_thumbnail(const char* source, bool video, const char* destination,
                               int64_t max_pixels, char* error, intptr_t capacity);
/* 60 s; the failure's text goes to the error reply slot. */
VQ_API bool vq_trash_file(const char* document_path, const char* media_path, vq_buffer** error);

/* ---- Screenshot of all displays ---- */

enum { VQ_CAPTURE_OK = 0, VQ_CAPTURE_PERMISSION_DENIED = 1, VQ_CAPTURE_FAILED = 2 };
/* Blocking (5 s); only bit 0 of the flag is read. The own windows left out stay hidden after a
 * successful capture, for the overlay that follows it, until `vq_restore_own_windows`. */
VQ_API int32_t vq_capture_all_displays(bool exclude_own_windows, vq_capture_batch** batch,
                                       char* error, intptr_t capacity);
/* Any thread; shows again the own windows that captures left hidden. */
VQ_API void vq_restore_own_windows(void);
/* Any thread; starts a background warm-up and returns at once. */
VQ_API void vq_prewarm_capture(void);
/* Calling thread. Widths and heights are signed machine words: wide enough for any frame, and
 * the adapter checks that they fit its 32-bit image sizes. */
VQ_API intptr_t vq_capture_count(const vq_capture_batch* batch);
VQ_API bool vq_capture_frame_info(const vq_capture_batch* batch, intptr_t index,
                                  uint32_t* display_id, intptr_t* width, intptr_t* height);
/* Packed RGBA, premultiplied alpha, rows top to bottom; `length` must be width x height x 4. */
VQ_API bool vq_capture_frame_render(const vq_capture_batch* batch, intptr_t index,
                                    uint8_t* destination, intptr_t length);
VQ_API void vq_capture_free(vq_capture_batch* batch);
/* The frame's pixels as the X server keeps them for its overlay, null when it keeps none; they
 * stay there until `vq_server_picture_free`. Any thread. */
VQ_API vq_server_picture* vq_capture_frame_server_picture(const vq_capture_batch* batch,
                                                          intptr_t index);
VQ_API void vq_server_picture_free(vq_server_picture* picture);

/* ---- PNG save sheet (main thread only) ---- */

/* Called once on the main thread with the chosen path, or null when cancelled. */
typedef void (*vq_save_reply)(void* context, const char* path);
VQ_API bool vq_choose_capture_png(GtkWindow* parent, uint32_t session, const char* directory,
                                  const char* name, void* context, vq_save_reply reply);

/* ---- Capture focus and the window lifecycle ---- */

/* Codes: 0 capture focus abandoned (value: the abandoned token); 1 the application became active
 * again, one of its windows taking the focus after none had it (value: the current token); 2 the
 * application is asked to quit: SIGTERM, SIGINT or the end of the desktop session (value 0). */
typedef void (*vq_window_lifecycle_callback)(uint32_t code, uint64_t value);
/* Main thread only. */
VQ_API void vq_set_window_lifecycle_handler(vq_window_lifecycle_callback callback);
/* Any thread, runs on the main thread. */
VQ_API uint64_t vq_begin_capture_focus(bool* exclude_own_windows);
/* Posted: runs at once on the main thread, else queued there without waiting. */
VQ_API void vq_engage_capture_focus(uint64_t token);
/* Calling thread (one atomic load). */
VQ_API bool vq_capture_focus_current(uint64_t token);
/* Main thread only. */
VQ_API bool vq_bind_capture_focus(uint64_t token, uint32_t session);
VQ_API bool vq_capture_owns_keyboard(uint32_t session);
VQ_API void vq_yield_capture_focus(uint32_t session);
/* Any thread, runs on the main thread. */
VQ_API void vq_cancel_capture_focus(uint64_t token);

/* ---- Overlay windows and backdrops (main thread only) ---- */

/* Called exactly once per backdrop, on any thread, when its pixels are no longer needed. */
typedef void (*vq_release_callback)(void* context, const void* pixels, intptr_t length);
VQ_API void vq_configure_overlay_window(GtkWindow* window, uint32_t display_id);
VQ_API void vq_stage_overlay_window(GtkWindow* window);
VQ_API void vq_set_overlay_revealed(GtkWindow* window, bool revealed);
VQ_API bool vq_focus_overlay_window(GtkWindow* window, uint32_t session);
VQ_API void vq_hide_overlay_window(GtkWindow* window);
/* `server` (may be null) is the same picture on the server: drawn from there when it is given. */
VQ_API void vq_set_overlay_backdrop(GtkWindow* window, const uint8_t* pixels, intptr_t width,
                                    intptr_t height, const vq_server_picture* server,
                                    void* release_context, vq_release_callback release, double red,
                                    double green, double blue, double alpha);
VQ_API void vq_set_overlay_live_backdrop(GtkWindow* window, double red, double green, double blue,
                                         double alpha);
VQ_API void vq_show_overlay_content(GtkWindow* window);

/* ---- Window list (calling thread) ---- */

/* One window of the list: its X11 window id, its bounds in global logical points, and its
 * application's name and its title, UTF-8 bytes without a terminator that live for the call. */
typedef void (*vq_window_callback)(void* context, uint32_t id, double x, double y, double width,
                                   double height, const uint8_t* app_name, intptr_t app_name_length,
                                   const uint8_t* title, intptr_t title_length);
/* Calls `window` once per on-screen window of another process, the front-most first, and answers
 * true; answers false, without calling it, when the list cannot be made. */
VQ_API bool vq_list_windows(void* context, vq_window_callback window);

/* ---- Title bars (main thread only) ---- */

VQ_API void vq_install_toolbar_title_bar(GtkWindow* window);

/* ---- Work windows ---- */

/* Any thread, runs on the main thread. */
VQ_API uint64_t vq_begin_work_window(const char* key, bool foreground);
VQ_API bool vq_work_window_pending(uint64_t request);
VQ_API void vq_cancel_work_window(uint64_t request);
VQ_API bool vq_work_window_current(uint64_t request);
/* Main thread only. */
VQ_API bool vq_present_work_window(GtkWindow* window, uint64_t request);
VQ_API bool vq_reopen_work_window(void);

/* ---- Recording (blocking, 120 s unless noted) ---- */

/* kind: 0 region, 1 display, 2 window. quality: 0 balanced, 1 high, 2 compact. keystrokes: 0 off,
 * 1 shortcuts, 2 all. `audio` is the recording audio options JSON; `camera` is empty for none. */
VQ_API bool vq_recording_start(uint32_t id, uint32_t kind, uint32_t display, uint32_t window,
                               double x, double y, double width, double height, uint32_t quality,
                               uint32_t keystrokes, const char* destination, const char* audio,
                               const char* camera, char* error, intptr_t capacity);
/* action: 0 pause, 1 resume, 2 stop (the answer is the manifest path), 3 health check, 4 abort.
 * On true the answer holds UTF-8 text. */
VQ_API bool vq_recording_control(uint32_t id, uint32_t action, vq_buffer** answer, char* error,
                                 intptr_t capacity);
/* Calling thread, no time limit. Finishes the staging package of a recording that never stopped
 * as the project "<name>.movo" beside it, from what of it can be read; on true the answer is the
 * path of its manifest. */
VQ_API bool vq_recording_recover(const char* staging, const char* name, vq_buffer** answer,
                                 char* error, intptr_t capacity);
/* operation: 0 list, 1 request access, 2 open the privacy settings. */
VQ_API bool vq_recording_audio_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                      intptr_t capacity);
VQ_API bool vq_recording_camera_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                       intptr_t capacity);
/* 15 s; the empty text closes the preview. */
VQ_API bool vq_recording_camera_preview(const char* camera, char* error, intptr_t capacity);
/* 10 s; the reply is the layer information JSON, or `null` for a path that is no project. */
VQ_API bool vq_recording_project_layers(const char* manifest, vq_buffer** reply, char* error,
                                        intptr_t capacity);

/* ---- Floating panels (main thread only) ---- */

VQ_API void vq_show_toast(const char* title, const char* detail, bool success);
VQ_API void vq_show_link_toast(const char* title, const char* detail);
/* intent: 2 edit the card's capture, 0 the card left the shelf. */
typedef void (*vq_quick_access_callback)(uint32_t card, uint32_t intent);
VQ_API void vq_set_quick_access_handler(vq_quick_access_callback callback);
VQ_API bool vq_show_quick_access(const char* snapshot);
/* action: 0 pause, 1 resume, 2 stop, 4 dismiss the failure card. */
typedef void (*vq_recording_hud_callback)(uint32_t snapshot, uint32_t action);
VQ_API void vq_set_recording_hud_handler(vq_recording_hud_callback callback);
VQ_API void vq_update_recording_hud(const char* state);
VQ_API void vq_toggle_recording_camera(void);

/* ---- Video editor preview ---- */

/* phase: 0 idle or loading, 1 paused, 2 playing, 3 ended, 4 failed (with the message). */
typedef void (*vq_video_preview_callback)(uint32_t session, uint32_t revision, uint32_t sequence,
                                          uint32_t phase, double output_ms, double rate,
                                          double host_ms, double sent_host_ms, bool camera_visible,
                                          const char* message);
/* Main thread only. */
VQ_API void vq_set_video_preview_handler(vq_video_preview_callback callback);
VQ_API void vq_video_preview_frame(GtkWindow* window, uint32_t session, bool hidden, double x,
                                   double y, double width, double height);
/* Blocking (60 s). */
VQ_API bool vq_video_preview_timeline(uint32_t session, uint32_t revision, const char* request,
                                      char* error, intptr_t capacity);
/* Any thread, runs on the main thread. */
VQ_API void vq_video_preview_transport(uint32_t session, uint32_t sequence, bool playing,
                                       bool has_seek, double source_ms, double tolerance_ms);
VQ_API void vq_video_preview_layers(uint32_t session, uint32_t sequence, const char* layers);
VQ_API void vq_video_preview_close(void);

/* ---- Edited-video export (blocking) ---- */

/* 10 s. */
VQ_API bool vq_video_info(const char* path, uint32_t* duration_ms, int64_t* width, int64_t* height,
                          char* error, intptr_t capacity);
/* Called on the exporting thread; false asks for cancellation. */
typedef bool (*vq_export_progress)(void* context, float fraction);
enum { VQ_EXPORT_DONE = 0, VQ_EXPORT_FAILED = 1, VQ_EXPORT_CANCELLED = 2 };
VQ_API int32_t vq_video_export(const char* request, const uint8_t* const* pixels, intptr_t count,
                               vq_export_progress progress, void* context, char* error,
                               intptr_t capacity);
/* Once at start-up: a copied recording project becomes its cached flat movie. Any thread. */
VQ_API void vq_install_flat_movie_hook(void);
/* Once at start-up: a recording project's preview is its poster frame. Any thread. */
VQ_API void vq_install_project_poster_hook(void);

#ifdef __cplusplus
}
#endif

#endif /* PIMO_CAPTURE_NATIVE_BRIDGE_H */
