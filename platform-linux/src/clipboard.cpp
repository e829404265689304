/*
 * Puts a PNG, a text or a media file on the clipboard through the native pasteboard calls, and
 * turns a refusal into a platform error. PNG and text go over as bytes with a length, so the text
 * needs no terminating NUL. A file goes over as a C path, after the document store has resolved it
 * to its media.
 */
#include "platform-linux/src/clipboard.hpp"

#include <string>

#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux::clipboard {

using pimo_capture_core::Result;

Result<void> copy_png(std::span<const std::uint8_t> png) {
    if (!vq_pasteboard_write_png(png.data(), static_cast<intptr_t>(png.size())))
        return std::unexpected(platform("pasteboard rejected the PNG"));
    return {};
}

Result<void> copy_text(std::string_view text) {
    if (!vq_pasteboard_write_text(reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<intptr_t>(text.size())))
        return std::unexpected(platform("pasteboard rejected the text"));
    return {};
}

Result<void> copy_file(DocumentStore& documents, const std::filesystem::path& path) {
    auto media = projects::media_source(documents, path);
    if (!media)
        return std::unexpected(std::move(media.error()));
    // A C string ends at its first NUL, so a path with one inside is refused here rather than cut
    // short into the path of another file.
    auto media_path = ffi::c_string(media->native());
    if (!media_path)
        return std::unexpected(platform("file path contains NUL"));
    ffi::ErrorBuffer error(ffi::kShortErrorCapacity);
    if (!vq_pasteboard_write_file(media_path->c_str(), error.data(), error.capacity())) {
        auto message = error.message();
        // The native side can fail without leaving a message; the fixed text keeps the error from
        // being blank.
        return std::unexpected(platform(message.empty() ? "could not copy file" : message));
    }
    return {};
}

void hand_over() {
    vq_pasteboard_hand_over();
}

}  // namespace pimo_capture_platform_linux::clipboard

namespace pimo_capture_platform_linux {

using pimo_capture_core::Result;

Result<void> LinuxPlatform::copy_png(std::span<const std::uint8_t> png) {
    return clipboard::copy_png(png);
}

Result<void> LinuxPlatform::copy_text(std::string_view text) {
    return clipboard::copy_text(text);
}

// The store is dereferenced without a check, so `documents_` must be set before a file is copied.
Result<void> LinuxPlatform::copy_file(const std::filesystem::path& path) {
    return clipboard::copy_file(*documents_, path);
}

void LinuxPlatform::hand_over_clipboard() {
    clipboard::hand_over();
}

}  // namespace pimo_capture_platform_linux
