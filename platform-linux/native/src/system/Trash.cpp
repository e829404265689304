/*
 * Moves an item to the Trash through GIO, once the media behind it has been let go. `trashFile`
 * first runs the release hook under a timeout and calls `trashRecording` only if that succeeded,
 * so a file still in use stays where it is.
 */
#include "platform-linux/native/src/system/Trash.hpp"

#include <stop_token>

#include <gio/gio.h>

#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native::trash {

std::expected<void, std::string> trashRecording(const std::filesystem::path& item) {
    auto chosen = RecordingProjectManifest::isProject(item) ? item.parent_path() : item;
    GFile* file = g_file_new_for_path(chosen.c_str());
    GError* error = nullptr;
    bool moved = g_file_trash(file, nullptr, &error) != FALSE;
    g_object_unref(file);
    if (moved)
        return {};
    // The message is copied before the error that owns it is freed.
    std::string text =
        error != nullptr ? error->message : "The item could not be moved to the Trash";
    g_clear_error(&error);
    return std::unexpected(text);
}

std::expected<void, std::string> trashFile(const std::filesystem::path& document,
                                           const std::filesystem::path& media,
                                           std::chrono::milliseconds releaseTimeout) {
    // `media` is captured by copy, so the job keeps its own path if it runs on after the timeout.
    auto released = runBlocking(releaseTimeout, std::string(kStillInUse), std::nullopt,
                                [media](std::stop_token stop) -> std::expected<void, std::string> {
                                    hooks::releaseMedia(media, stop);
                                    return {};
                                });
    if (!released)
        return released;
    return trashRecording(document);
}

}  // namespace pimo_capture_native::trash
