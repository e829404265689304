/*
 * Answers the native C interface from one in-memory State, so that the adapter can be driven
 * without a desktop session. A test sets the answers in State and calls the adapter; the C
 * functions here note what they were asked and reply from that same State. Catalogs, secrets and
 * recording answers go back as heap buffers, which the adapter measures, copies and frees, while
 * counters show whether one was leaked. Other error texts are written into an array of the
 * caller's, cut to its capacity. State has no lock, so calls that change it must not overlap
 * across threads.
 */
#include "platform-linux/tests/support/fake_native.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

// The adapter sees this type only as a pointer. The options are stored with each buffer, so
// changing them in State later does not affect a buffer already handed out.
struct vq_buffer {
    std::string bytes;
    pimo_capture_platform_linux::fake_native::BufferOptions options;
};

// The batch owns a copy of the frames, so a test may change the frames in State while a batch is
// still alive.
struct vq_capture_batch {
    std::vector<pimo_capture_platform_linux::fake_native::FakeFrame> frames;
};

namespace pimo_capture_platform_linux::fake_native {

// The instance is built on first use and then lives until the program ends. A reset assigns over
// it in place, so references to it stay valid.
State& state() {
    static State instance;
    return instance;
}

// Registered callbacks go back to null, and backdrop releases still owed are forgotten without
// being called. A test that needs those releases to run calls release_backdrops first.
void reset() {
    int live = state().live_buffers;
    int batches = state().live_batches;
    state() = State{};
    // Buffers and batches outlive a reset; freeing them still counts.
    state().live_buffers = live;
    state().live_batches = batches;
}

// The list is moved out before the first callback runs, so a callback that sets another backdrop
// adds to a fresh list and does not disturb this loop. The length is passed in bytes at four per
// pixel: a 2 by 3 backdrop is released with 24.
void release_backdrops() {
    auto owed = std::move(state().owed_releases);
    state().owed_releases.clear();
    for (const auto& backdrop : owed)
        backdrop.release(backdrop.context, backdrop.pixels, backdrop.width * backdrop.height * 4);
}

// The caller owns the result and gives it back through vq_buffer_free, which undoes this count.
vq_buffer* make_buffer(std::string bytes, BufferOptions options) {
    ++state().live_buffers;
    return new vq_buffer{std::move(bytes), options};
}

// A catalog call's answer: its reply buffer when one is given, its error text when it fails.
bool answer_inputs(bool ok, const std::string& failure, const std::optional<std::string>& reply,
                   const BufferOptions& options, vq_buffer** out, char* error, intptr_t capacity) {
    // The reply does not depend on the outcome: a failing call can still hand over a buffer, and a
    // successful one can leave the slot unwritten. The caller therefore sets its slot to null
    // beforehand and frees whatever it finds there.
    if (reply)
        *out = make_buffer(*reply, options);
    // snprintf cuts the text to capacity - 1 bytes and ends it with a zero. The "%s" format keeps
    // a percent sign in the text from being read as a directive.
    if (!ok && capacity > 0)
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s", failure.c_str());
    return ok;
}

}  // namespace pimo_capture_platform_linux::fake_native

using pimo_capture_platform_linux::fake_native::answer_inputs;
using pimo_capture_platform_linux::fake_native::state;

extern "C" {

// A reported length can disagree with the real one. With 5 bytes stored and 9 reported, this
// answers 9, and a copy of 9 bytes is then refused because it does not match the 5.
intptr_t vq_buffer_len(const vq_buffer* buffer) {
    return buffer->options.reported_length.value_or(static_cast<intptr_t>(buffer->bytes.size()));
}

bool vq_buffer_copy(const vq_buffer* buffer, uint8_t* destination, intptr_t length) {
    // The negative check comes first because the cast would turn -1 into a huge size. A length
    // that is too long is refused just like one that is too short, so nothing is ever copied in
    // part.
    if (!buffer->options.copyable || length < 0 ||
        static_cast<std::size_t>(length) != buffer->bytes.size())
        return false;
    // An empty buffer copies successfully without touching the destination, which may then be
    // null.
    if (length > 0)
        std::memcpy(destination, buffer->bytes.data(), buffer->bytes.size());
    return true;
}

// The count drops on each call, whatever the pointer, so the caller must free a buffer exactly
// once and must not pass null.
void vq_buffer_free(vq_buffer* buffer) {
    --state().live_buffers;
    delete buffer;
}

bool vq_recording_start(uint32_t id, uint32_t kind, uint32_t display, uint32_t window, double x,
                        double y, double width, double height, uint32_t quality,
                        uint32_t keystrokes, const char* destination, const char* audio,
                        const char* camera, char* error, intptr_t capacity) {
    // The call is recorded before the outcome is decided, so a failed start shows up in the list
    // too. The three texts are copied into strings, so none of them may be null; an absent one has
    // to come as an empty string.
    state().recording_starts.push_back({id, kind, display, window, x, y, width, height, quality,
                                        keystrokes, destination, audio, camera});
    const auto& failure = state().recording_start_error;
    if (failure.empty())
        return true;
    std::snprintf(error, static_cast<std::size_t>(capacity), "%s", failure.c_str());
    return false;
}

bool vq_recording_control(uint32_t id, uint32_t action, vq_buffer** answer, char* error,
                          intptr_t capacity) {
    state().recording_controls.emplace_back(id, action);
    // Errors are looked up by action alone, so an error set for one action fails it for every
    // recording id. The answer slot stays unwritten in that case.
    if (auto failure = state().recording_control_errors.find(action);
        failure != state().recording_control_errors.end()) {
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s", failure->second.c_str());
        return false;
    }
    // An action without a set answer still gets a buffer, an empty one, so each successful control
    // call leaves the caller one buffer to free.
    auto text = state().recording_control_answers.find(action);
    *answer = pimo_capture_platform_linux::fake_native::make_buffer(
        text == state().recording_control_answers.end() ? std::string() : text->second);
    return true;
}

bool vq_recording_recover(const char* staging, const char* name, vq_buffer** answer, char* error,
                          intptr_t capacity) {
    state().recoveries.emplace_back(staging, name);
    // The key is the staging path exactly as passed; the same folder spelled another way does not
    // match.
    if (auto failure = state().recovery_errors.find(staging);
        failure != state().recovery_errors.end()) {
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s", failure->second.c_str());
        return false;
    }
    // The package stays in its parent folder and only its last path part changes: "/tmp/a/b"
    // recovered under the name "Demo" becomes "/tmp/a/Demo.movo".
    std::filesystem::path from(staging);
    auto to = from.parent_path() / (std::string(name) + ".movo");
    // With an error code the rename reports a missing package as a failure instead of throwing
    // through the C interface. The answer is the manifest's path inside the renamed package;
    // whether that file exists is not checked.
    std::error_code failed;
    std::filesystem::rename(from, to, failed);
    if (failed) {
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s", failed.message().c_str());
        return false;
    }
    *answer =
        pimo_capture_platform_linux::fake_native::make_buffer((to / "manifest.json").string());
    return true;
}

// The full count is returned even when fewer records fit, so a caller can ask for the size with
// null records and then call again to fill them. With three displays and room for two, two records
// are written and the answer is 3.
intptr_t vq_list_displays(vq_display* records, intptr_t capacity) {
    auto& native = state();
    int call = ++native.displays_calls;
    // Calls are numbered from 1, so the default of 0 never matches and no call fails.
    if (call == native.displays_fail_on_call)
        return -1;
    // Switching lists from the second call on lets a test change the displays between the sizing
    // call and the filling call.
    const auto& list = call > 1 && native.displays_later ? *native.displays_later : native.displays;
    if (records != nullptr)
        for (std::size_t i = 0; i < list.size() && static_cast<intptr_t>(i) < capacity; ++i)
            records[i] = list[i];
    return static_cast<intptr_t>(list.size());
}

uint32_t vq_display_under_cursor(void) {
    return state().display_under_cursor;
}

int32_t vq_capture_all_displays(bool exclude_own_windows, vq_capture_batch** batch, char* error,
                                intptr_t capacity) {
    auto& native = state();
    native.capture_excluding = exclude_own_windows;
    if (native.capture_code != VQ_CAPTURE_OK) {
        // One byte is set aside for the terminator, so capacity must be at least 1. With a
        // capacity of 8, a text of 20 bytes is cut to 7 and a zero.
        auto kept = std::min<std::size_t>(native.capture_error.size(),
                                          static_cast<std::size_t>(capacity - 1));
        std::memcpy(error, native.capture_error.data(), kept);
        error[kept] = '\0';
        return native.capture_code;
    }
    // Only a successful capture makes a batch, so a failed one leaves the slot unwritten and owes
    // no vq_capture_free.
    ++native.live_batches;
    *batch = new vq_capture_batch{native.frames};
    return VQ_CAPTURE_OK;
}

void vq_restore_own_windows(void) {}

intptr_t vq_capture_count(const vq_capture_batch* batch) {
    return static_cast<intptr_t>(batch->frames.size());
}

bool vq_capture_frame_info(const vq_capture_batch* batch, intptr_t index, uint32_t* display_id,
                           intptr_t* width, intptr_t* height) {
    // An index outside the batch throws instead of reading past the end. That includes a negative
    // one, which the cast turns into a huge index.
    const auto& frame = batch->frames.at(static_cast<std::size_t>(index));
    if (!frame.info_ok)
        return false;
    *display_id = frame.id;
    *width = frame.width;
    *height = frame.height;
    return true;
}

bool vq_capture_frame_render(const vq_capture_batch* batch, intptr_t index, uint8_t* destination,
                             intptr_t length) {
    const auto& frame = batch->frames.at(static_cast<std::size_t>(index));
    // The length must be exactly four bytes per pixel: a 2 by 3 frame takes 24, and 23 or 25 is
    // refused with nothing written.
    if (!frame.render_ok || length != frame.width * frame.height * 4)
        return false;
    if (length > 0)
        std::memset(destination, frame.fill, static_cast<std::size_t>(length));
    return true;
}

// There is never a server picture here, so vq_server_picture_free has nothing to let go of.
vq_server_picture* vq_capture_frame_server_picture(const vq_capture_batch*, intptr_t) {
    return nullptr;
}

void vq_server_picture_free(vq_server_picture*) {}

void vq_capture_free(vq_capture_batch* batch) {
    --state().live_batches;
    delete batch;
}

// The callback runs once per window before this returns. It gets pointers straight into the
// strings in State together with their lengths, so it must copy what it keeps and must not change
// the window list meanwhile.
bool vq_list_windows(void* context, vq_window_callback window) {
    if (!state().list_windows_ok)
        return false;
    auto bytes = [](const std::string& text) {
        return reinterpret_cast<const std::uint8_t*>(text.data());
    };
    for (const auto& each : state().windows)
        window(context, each.id.value, each.bounds.x, each.bounds.y, each.bounds.width,
               each.bounds.height, bytes(each.app_name),
               static_cast<intptr_t>(each.app_name.size()), bytes(each.title),
               static_cast<intptr_t>(each.title.size()));
    return true;
}

// The latest callback replaces the one before. The count shows a repeated registration, which the
// stored pointer alone would not. The other counted handlers below work the same way.
void vq_set_window_lifecycle_handler(vq_window_lifecycle_callback callback) {
    ++state().lifecycle_registrations;
    state().lifecycle = callback;
}

uint64_t vq_begin_capture_focus(bool* exclude_own_windows) {
    // Leaving the flag alone lets a test see which value the caller had put there beforehand.
    if (state().exclude_own_windows)
        *exclude_own_windows = *state().exclude_own_windows;
    return state().focus_token;
}
void vq_engage_capture_focus(uint64_t) {}
// Changing the token in State makes one handed out earlier stale: a caller holding 1 gets false
// once the test has set 2.
bool vq_capture_focus_current(uint64_t token) {
    return token == state().focus_token;
}
bool vq_bind_capture_focus(uint64_t, uint32_t) {
    return true;
}
bool vq_capture_owns_keyboard(uint32_t) {
    return true;
}
void vq_yield_capture_focus(uint32_t) {}
void vq_cancel_capture_focus(uint64_t) {}
void vq_prewarm_capture(void) {}
void vq_configure_overlay_window(GtkWindow*, uint32_t) {}
void vq_stage_overlay_window(GtkWindow*) {}
void vq_set_overlay_revealed(GtkWindow*, bool) {}
bool vq_focus_overlay_window(GtkWindow*, uint32_t) {
    return true;
}
void vq_hide_overlay_window(GtkWindow*) {}
void vq_show_overlay_content(GtkWindow*) {}

void vq_set_overlay_backdrop(GtkWindow*, const uint8_t* pixels, intptr_t width, intptr_t height,
                             const vq_server_picture*, void* release_context,
                             vq_release_callback release, double red, double green, double blue,
                             double alpha) {
    using Backdrop = pimo_capture_platform_linux::fake_native::State::Backdrop;
    // Only the pointers are kept, not the pixels. After the release has run, the recorded pointer
    // may be compared but no longer read.
    Backdrop call{width, height, {red, green, blue, alpha}, release_context, release, pixels};
    state().backdrops.push_back(call);
    // The release is owed exactly once for each call. Either it runs here, before the caller gets
    // control back, or it waits in the list until release_backdrops.
    if (width <= 0 || height <= 0 || state().refuse_backdrops)
        release(release_context, pixels, width * height * 4);
    else
        state().owed_releases.push_back(call);
}

void vq_set_overlay_live_backdrop(GtkWindow*, double red, double green, double blue, double alpha) {
    state().live_backdrops.push_back({red, green, blue, alpha});
}

void vq_install_toolbar_title_bar(GtkWindow*) {}

void vq_set_log_handler(vq_log_callback callback) {
    state().log = callback;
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

// No sheet here: the chooser refuses to open.
bool vq_choose_capture_png(GtkWindow*, uint32_t, const char*, const char*, void*, vq_save_reply) {
    // Neither the context nor the reply callback is touched, so false is the only answer the
    // caller gets.
    return false;
}

void vq_show_toast(const char* title, const char* detail, bool success) {
    state().toasts.push_back(std::string(success ? "success " : "warning ") + title + "|" + detail);
}

void vq_show_link_toast(const char* title, const char* detail) {
    state().toasts.push_back(std::string("link ") + title + "|" + detail);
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

namespace {

// A stream writes whole values without a fraction, so 1500.0 becomes "1500" where std::to_string
// would give "1500.000000". It keeps six significant digits: 1234567 would come out as
// "1.23457e+06".
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

void vq_video_preview_frame(GtkWindow*, uint32_t session, bool hidden, double x, double y,
                            double width, double height) {
    // A bool passes through std::to_string as an integer, so hidden is written as 0 or 1.
    state().video_preview_calls.push_back("frame " + std::to_string(session) + " " +
                                          std::to_string(hidden) + " " + number(x) + " " +
                                          number(y) + " " + number(width) + " " + number(height));
}

bool vq_video_preview_timeline(uint32_t session, uint32_t revision, const char* request,
                               char* error, intptr_t capacity) {
    state().video_preview_calls.push_back("timeline " + std::to_string(session) + " " +
                                          std::to_string(revision));
    // The request text is kept apart from the call line, and only the latest one is held. It is
    // stored even when the timeline is about to be refused.
    state().video_preview_timeline_request = request;
    if (state().video_preview_timeline_ok)
        return true;
    std::snprintf(error, static_cast<std::size_t>(capacity), "%s",
                  state().video_preview_timeline_error.c_str());
    return false;
}

void vq_video_preview_transport(uint32_t session, uint32_t sequence, bool playing, bool has_seek,
                                double source_ms, double tolerance_ms) {
    state().video_preview_calls.push_back("transport " + std::to_string(session) + " " +
                                          std::to_string(sequence) + " " + std::to_string(playing) +
                                          " " + std::to_string(has_seek) + " " + number(source_ms) +
                                          " " + number(tolerance_ms));
}

void vq_video_preview_layers(uint32_t session, uint32_t sequence, const char* layers) {
    state().video_preview_calls.push_back("layers " + std::to_string(session) + " " +
                                          std::to_string(sequence) + " " + layers);
}

void vq_video_preview_close(void) {
    state().video_preview_calls.push_back("close");
}

namespace {

// Without an error text the slot stays unwritten, so a test can also make a keychain call fail
// with no explanation.
void hand_over_error(vq_buffer** slot) {
    if (state().keychain_error)
        *slot = pimo_capture_platform_linux::fake_native::make_buffer(*state().keychain_error);
}

// The length decides where the text ends, so zero bytes inside a secret or an image are kept.
std::string bytes_of(const uint8_t* bytes, intptr_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace

int32_t vq_keychain_read(const char* service, const char* account, vq_buffer** data,
                         vq_buffer** error) {
    auto& native = state();
    native.keychain_names.push_back(std::string(service) + "/" + account);
    // A found code without a value hands over no buffer, which lets a test pair success with
    // missing data. With any other code a value that is set is held back.
    if (native.keychain_read_code == VQ_KEYCHAIN_FOUND && native.keychain_value)
        *data = pimo_capture_platform_linux::fake_native::make_buffer(*native.keychain_value,
                                                                      native.keychain_value_buffer);
    if (native.keychain_read_code == VQ_KEYCHAIN_FAILED)
        hand_over_error(error);
    return native.keychain_read_code;
}

bool vq_keychain_write(const char* service, const char* account, const uint8_t* bytes,
                       intptr_t length, vq_buffer** error) {
    // The bytes are recorded before the outcome is known, so a refused write is listed as well.
    auto& native = state();
    native.keychain_names.push_back(std::string(service) + "/" + account);
    native.keychain_written.push_back(bytes_of(bytes, length));
    if (!native.keychain_write_ok)
        hand_over_error(error);
    return native.keychain_write_ok;
}

bool vq_keychain_delete(const char* service, const char* account, vq_buffer** error) {
    auto& native = state();
    native.keychain_names.push_back(std::string(service) + "/" + account);
    ++native.keychain_deletes;
    if (!native.keychain_delete_ok)
        hand_over_error(error);
    return native.keychain_delete_ok;
}

// One flag answers for PNG, text and file copies alike, and a refused copy is still recorded.
bool vq_pasteboard_write_png(const uint8_t* bytes, intptr_t length) {
    state().pasteboard_pngs.push_back(bytes_of(bytes, length));
    return state().pasteboard_ok;
}

bool vq_pasteboard_write_text(const uint8_t* bytes, intptr_t length) {
    state().pasteboard_texts.push_back(bytes_of(bytes, length));
    return state().pasteboard_ok;
}

bool vq_pasteboard_write_file(const char* path, char* error, intptr_t capacity) {
    state().pasteboard_files.push_back(path);
    if (!state().pasteboard_ok && capacity > 0)
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s",
                      state().pasteboard_file_error.c_str());
    return state().pasteboard_ok;
}

void vq_pasteboard_hand_over(void) {
    ++state().pasteboard_hand_overs;
}

bool vq_recording_audio_inputs(uint32_t operation, vq_buffer** reply, char* error,
                               intptr_t capacity) {
    auto& native = state();
    // The operation is only noted and does not choose the reply: reading, requesting and opening
    // the settings all get the same catalog.
    native.audio_input_operations.push_back(operation);
    return answer_inputs(native.audio_inputs_ok, native.audio_inputs_error,
                         native.audio_inputs_reply, native.audio_inputs_buffer, reply, error,
                         capacity);
}

bool vq_recording_camera_inputs(uint32_t operation, vq_buffer** reply, char* error,
                                intptr_t capacity) {
    auto& native = state();
    native.camera_input_operations.push_back(operation);
    return answer_inputs(native.camera_inputs_ok, native.camera_inputs_error,
                         native.camera_inputs_reply, native.camera_inputs_buffer, reply, error,
                         capacity);
}

bool vq_recording_camera_preview(const char* camera, char* error, intptr_t capacity) {
    auto& native = state();
    // The camera is copied into a string and so must not be null; no camera comes as an empty
    // text. A preview that fails below is recorded too.
    native.camera_previews.emplace_back(camera);
    if (!native.camera_preview_error)
        return true;
    if (capacity > 0)
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s",
                      native.camera_preview_error->c_str());
    return false;
}

bool vq_trash_file(const char* document_path, const char* media_path, vq_buffer** error) {
    auto& native = state();
    native.trashed.emplace_back(document_path, media_path);
    // The buffer depends on the reply and not on the outcome, so the caller has to look for one to
    // free even after a success.
    if (native.trash_reply)
        *error = pimo_capture_platform_linux::fake_native::make_buffer(*native.trash_reply,
                                                                       native.trash_reply_buffer);
    return native.trash_ok;
}

bool vq_write_thumbnail(const char* source, bool video, const char* destination, int64_t max_pixels,
                        char* error, intptr_t capacity) {
    auto& native = state();
    // The call is only recorded; no thumbnail is written to the destination, even when the answer
    // is true.
    native.thumbnails.push_back({source, video, destination, max_pixels});
    if (!native.thumbnail_ok && capacity > 0)
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s",
                      native.thumbnail_error.c_str());
    return native.thumbnail_ok;
}

// The desktop hooks answer as an X11 session with nothing set up does; their real forms are
// tested in the native module.
bool vq_input_monitoring_granted(void) {
    return true;
}

bool vq_request_input_monitoring(void) {
    return true;
}

int32_t vq_login_item_status(void) {
    return VQ_LOGIN_ITEM_DISABLED;
}

// The answer follows the request but nothing is stored, so vq_login_item_status still says
// disabled after an enable.
int32_t vq_set_login_item(bool enabled, vq_buffer**) {
    return enabled ? VQ_LOGIN_ITEM_ENABLED : VQ_LOGIN_ITEM_DISABLED;
}

void vq_open_login_items_settings(void) {}

// Each of the count entries is written, so the caller's array needs no values beforehand but must
// have room for all of them.
void vq_system_shortcuts_in_use(const char* const*, const uint8_t*, intptr_t count, bool* in_use) {
    for (intptr_t i = 0; i < count; ++i)
        in_use[i] = false;
}

int32_t vq_open_keyboard_settings(void) {
    return VQ_SETTINGS_NOT_SUPPORTED;
}

int32_t vq_app_location(void) {
    return VQ_APP_REPLACEABLE;
}

bool vq_video_info(const char* path, uint32_t* duration_ms, int64_t* width, int64_t* height,
                   char* error, intptr_t capacity) {
    auto& native = state();
    native.video_info_paths.push_back(path);
    // A non-empty error text is what makes the call fail, and the three outputs are then left
    // unwritten. Otherwise the values go out unchecked, by default a video of zero length and
    // size.
    if (!native.video_info_error.empty()) {
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s",
                      native.video_info_error.c_str());
        return false;
    }
    *duration_ms = native.video_duration_ms;
    *width = native.video_width;
    *height = native.video_height;
    return true;
}

bool vq_recording_project_layers(const char*, vq_buffer** reply, char*, intptr_t) {
    auto& native = state();
    // The call succeeds with or without a reply, so a caller has to check for a missing buffer
    // apart from the result.
    if (native.project_layers_reply)
        *reply =
            pimo_capture_platform_linux::fake_native::make_buffer(*native.project_layers_reply);
    return true;
}

int32_t vq_video_export(const char* request, const uint8_t* const* pixels, intptr_t count,
                        vq_export_progress progress, void* context, char* error,
                        intptr_t capacity) {
    auto& native = state();
    pimo_capture_platform_linux::fake_native::State::VideoExport call{request, {}, {}};
    // Only the pixel pointers are recorded, so a test may read through them just as long as the
    // caller's images live.
    for (intptr_t i = 0; i < count; ++i)
        call.pixels.push_back(pixels[i]);
    // Cancelling wins over the set code. With fractions 0.25, 0.5 and 1 and a callback that
    // refuses 0.5, the answers are true and false, 1 is never reported, and the result is
    // cancelled even if a failure was set.
    bool cancelled = false;
    for (float fraction : native.export_fractions) {
        call.answers.push_back(progress(context, fraction));
        if (!call.answers.back()) {
            cancelled = true;
            break;
        }
    }
    // The call is added after the last progress report, so a callback that looks at the list does
    // not find its own export yet.
    native.exports.push_back(std::move(call));
    if (cancelled)
        return VQ_EXPORT_CANCELLED;
    // An error text is written for the failed code only; any other code leaves the caller's array
    // as it was.
    if (native.export_code == VQ_EXPORT_FAILED)
        std::snprintf(error, static_cast<std::size_t>(capacity), "%s", native.export_error.c_str());
    return native.export_code;
}

}  // extern "C"
