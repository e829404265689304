/*
 * Resolves a document to the media it stands for, then gives the native module both paths so that
 * it can release the one and move the other. A failure before the native call leaves the item
 * where it is.
 */
#include "platform-linux/src/trash.hpp"

#include <string>

#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux::trash {

using pimo_capture_core::Result;

Result<void> move_to_trash(DocumentStore& documents, const std::filesystem::path& path) {
    auto media = projects::media_source(documents, path);
    if (!media)
        return std::unexpected(std::move(media.error()));
    auto media_path = ffi::c_string(media->native());
    auto document_path = ffi::c_string(path.native());
    if (!media_path || !document_path)
        return std::unexpected(platform("file path contains NUL"));
    // The native side may leave a text here when it fails; it is read only after a false result.
    ffi::ReplyBuffer error;
    bool moved = vq_trash_file(document_path->c_str(), media_path->c_str(), error.slot());
    if (moved)
        return {};
    if (auto text = error.read())
        return std::unexpected(platform(ffi::lossy_text(*text)));
    // Reached when the move failed and no text was left, so the caller still gets an error to
    // show.
    return std::unexpected(platform("could not move recording to Trash"));
}

}  // namespace pimo_capture_platform_linux::trash

namespace pimo_capture_platform_linux {

pimo_capture_core::Result<void> LinuxPlatform::move_to_trash(const std::filesystem::path& path) {
    return trash::move_to_trash(*documents_, path);
}

}  // namespace pimo_capture_platform_linux
