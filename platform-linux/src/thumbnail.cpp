/*
 * Converts both paths to C strings and passes them to the native thumbnail call; the platform
 * object's method forwards to the same function. A path that cannot be converted returns its error
 * before the native module is asked, and a native failure comes back as the text left in the error
 * buffer.
 */
#include "platform-linux/src/thumbnail.hpp"

#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::thumbnail {

pimo_capture_core::Result<void> write(const std::filesystem::path& source, bool is_video,
                                      const std::filesystem::path& destination,
                                      std::uint32_t max_side_px) {
    auto source_path = ffi::path_cstring(source);
    if (!source_path)
        return std::unexpected(std::move(source_path.error()));
    auto destination_path = ffi::path_cstring(destination);
    if (!destination_path)
        return std::unexpected(std::move(destination_path.error()));
    ffi::ErrorBuffer error;
    // The native side takes the size as a signed 64-bit number, so every 32-bit value of
    // max_side_px widens unchanged.
    if (!vq_write_thumbnail(source_path->c_str(), is_video, destination_path->c_str(),
                            static_cast<int64_t>(max_side_px), error.data(), error.capacity()))
        return std::unexpected(error.error());
    return {};
}

}  // namespace pimo_capture_platform_linux::thumbnail

namespace pimo_capture_platform_linux {

pimo_capture_core::Result<void> LinuxPlatform::write_thumbnail(
    const std::filesystem::path& source, bool is_video, const std::filesystem::path& destination,
    std::uint32_t max_side_px) {
    return thumbnail::write(source, is_video, destination, max_side_px);
}

}  // namespace pimo_capture_platform_linux
