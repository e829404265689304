// The system area's bridge functions: permissions, where the program lies, the keyring, the login
// item, the clipboard, the desktop's shortcuts, thumbnails and the Trash.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"
#include "platform-linux/native/src/system/ApplicationLocation.hpp"
#include "platform-linux/native/src/system/Keychain.hpp"
#include "platform-linux/native/src/system/LoginItem.hpp"
#include "platform-linux/native/src/system/Pasteboard.hpp"
#include "platform-linux/native/src/system/SystemShortcuts.hpp"
#include "platform-linux/native/src/system/Thumbnails.hpp"
#include "platform-linux/native/src/system/Trash.hpp"

using namespace pimo_capture_native;

extern "C" {

// Input monitoring on X11: every client may read the input devices, so it is granted without a
// prompt.
VQ_API bool vq_input_monitoring_granted(void) {
    return true;
}

// There is no prompt to wait for, so the request gives the same answer as the query.
VQ_API bool vq_request_input_monitoring(void) {
    return true;
}

}  // extern "C"

extern "C" {

VQ_API int32_t vq_app_location(void) {
    std::error_code failed;
    // The link names the running executable itself, however it was started, and its folder is what
    // gets judged. If it cannot be read, the answer is `VQ_APP_REPLACEABLE`.
    auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return VQ_APP_REPLACEABLE;
    return static_cast<int32_t>(app_location::locationOf(program.parent_path()));
}

}  // extern "C"

extern "C" {

// Both outputs are cleared first, so the caller can look at either after any result: `data` is set
// only when found, `error` only on failure.
VQ_API int32_t vq_keychain_read(const char* service, const char* account, vq_buffer** data,
                                vq_buffer** error) {
    *data = nullptr;
    *error = nullptr;
    auto read = keychain::keychainRead(utf8::lossy(service), utf8::lossy(account));
    if (!read) {
        storeErrorReply(error, read.error());
        return VQ_KEYCHAIN_FAILED;
    }
    // Two layers: the outer one says whether the keyring could be read, the inner one whether it
    // holds the entry. A missing entry is no error and stores no text.
    if (!*read)
        return VQ_KEYCHAIN_MISSING;
    *data = ByteBuffer::retained(std::move(**read));
    return VQ_KEYCHAIN_FOUND;
}

VQ_API bool vq_keychain_write(const char* service, const char* account, const uint8_t* bytes,
                              intptr_t length, vq_buffer** error) {
    *error = nullptr;
    // Takes exactly `length` bytes, zero bytes included, so no terminator is needed. `length` must
    // not be negative, as the cast would turn it into a huge size.
    std::string value(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    auto written = keychain::keychainWrite(utf8::lossy(service), utf8::lossy(account), value);
    if (!written)
        storeErrorReply(error, written.error());
    return written.has_value();
}

// True leaves `*error` null; false comes with the keyring's text.
VQ_API bool vq_keychain_delete(const char* service, const char* account, vq_buffer** error) {
    *error = nullptr;
    auto deleted = keychain::keychainDelete(utf8::lossy(service), utf8::lossy(account));
    if (!deleted)
        storeErrorReply(error, deleted.error());
    return deleted.has_value();
}

}  // extern "C"

extern "C" {

VQ_API int32_t vq_login_item_status(void) {
    return static_cast<int32_t>(login_item::status(login_item::processPlaces()));
}

VQ_API int32_t vq_set_login_item(bool enabled, vq_buffer** error) {
    // On success the value is the resulting status, in the same codes as `vq_login_item_status`,
    // so the caller need not ask again.
    auto changed = login_item::setEnabled(login_item::processPlaces(), enabled);
    if (!changed) {
        storeErrorReply(error, changed.error());
        return VQ_LOGIN_ITEM_FAILED;
    }
    return static_cast<int32_t>(*changed);
}

// Desktops keep no common place listing login items: there is nothing to open.
VQ_API void vq_open_login_items_settings(void) {}

}  // extern "C"

extern "C" {

VQ_API bool vq_pasteboard_write_png(const uint8_t* bytes, intptr_t length) {
    // Copies the caller's bytes before the work changes threads. The lambda can hold the copy by
    // reference because its result is returned from here, after it has run.
    std::string owned(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return onMainThread([&] { return pasteboard::writePng(std::move(owned)); });
}

VQ_API bool vq_pasteboard_write_text(const uint8_t* bytes, intptr_t length) {
    std::string owned(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    // The clipboard is written on the main thread; this call returns with the answer from there.
    return onMainThread([&] { return pasteboard::writeText(std::move(owned)); });
}

// Runs on the calling thread, unlike the two above, and can block for up to `kFileCopyTimeout`, so
// it must not be called on the main thread. The error goes into the caller's own buffer, which is
// left alone on success.
VQ_API bool vq_pasteboard_write_file(const char* path, char* error, intptr_t capacity) {
    auto written = pasteboard::writeFile(path, pasteboard::kFileCopyTimeout);
    if (!written)
        writeError(written.error(), error, capacity);
    return written.has_value();
}

// Does not change threads: the caller must already be on the main thread.
VQ_API void vq_pasteboard_hand_over(void) {
    pasteboard::handOver();
}

}  // extern "C"

extern "C" {

// `codes`, `bits` and `in_use` run in parallel and must each hold `count` entries. With a count of
// zero or less none of them is touched.
VQ_API void vq_system_shortcuts_in_use(const char* const* codes, const uint8_t* bits,
                                       intptr_t count, bool* in_use) {
    if (count <= 0)
        return;
    std::span flags(in_use, static_cast<std::size_t>(count));
    std::fill(flags.begin(), flags.end(), false);
    std::vector<system_shortcuts::Chord> shortcuts;
    shortcuts.reserve(flags.size());
    // A null code becomes an empty key. Bound chords always have a key name, so the answer for it
    // is false.
    for (std::size_t i = 0; i < flags.size(); ++i)
        shortcuts.push_back({codes[i] != nullptr ? codes[i] : "", bits[i]});
    // The bindings are read once for the whole batch. Without a schema source there are none, and
    // every flag stays false.
    auto answers = system_shortcuts::inUse(
        shortcuts, system_shortcuts::boundChords(g_settings_schema_source_get_default()));
    // `inUse` gives one answer per shortcut in the same order, so the copy fills the flags
    // exactly.
    std::copy(answers.begin(), answers.end(), flags.begin());
}

VQ_API int32_t vq_open_keyboard_settings(void) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    // An unset variable is passed as empty text, since a string view cannot be made from null. An
    // empty desktop list or PATH finds no program and ends as not supported.
    switch (system_shortcuts::openKeyboardSettings(desktop != nullptr ? desktop : "",
                                                   path != nullptr ? path : "")) {
        case system_shortcuts::Opened::Opened:
            return VQ_SETTINGS_OPENED;
        case system_shortcuts::Opened::NotSupported:
            return VQ_SETTINGS_NOT_SUPPORTED;
        case system_shortcuts::Opened::Failed:
            // Leaves the switch for the common return, which also answers for a value outside the
            // three cases.
            break;
    }
    return VQ_SETTINGS_FAILED;
}

}  // extern "C"

extern "C" {

VQ_API bool vq_write_thumbnail(const char* source, bool video, const char* destination,
                               int64_t max_pixels, char* error, intptr_t capacity) {
    // Blocks for up to `kThumbnailTimeout`. `video` chooses between the poster and the image
    // decoder; the source is not probed to find out.
    auto written = thumbnails::writeThumbnail(source, video, destination, max_pixels,
                                              thumbnails::kThumbnailTimeout);
    if (!written)
        writeError(written.error(), error, capacity);
    return written.has_value();
}

}  // extern "C"

extern "C" {

VQ_API bool vq_trash_file(const char* document_path, const char* media_path, vq_buffer** error) {
    *error = nullptr;
    // The two paths may differ: `media_path` is what gets released, `document_path` what moves. If
    // the release times out, the document stays in place and `*error` holds the text.
    auto moved = trash::trashFile(document_path, media_path, trash::kReleaseTimeout);
    if (!moved)
        storeErrorReply(error, moved.error());
    return moved.has_value();
}

}  // extern "C"
