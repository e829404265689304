// The clipboard of `LinuxPlatform`. The native pasteboard is not there yet: until it is, every copy
// is refused as not supported rather than pretending to succeed.
#include "platform-linux/src/projects.hpp"

namespace pimo_capture_platform_linux {

using pimo_capture_core::Error;
using pimo_capture_core::Result;

Result<void> LinuxPlatform::copy_png(std::span<const std::uint8_t>) {
    return std::unexpected(Error::not_supported());
}

Result<void> LinuxPlatform::copy_text(std::string_view) {
    return std::unexpected(Error::not_supported());
}

Result<void> LinuxPlatform::copy_file(const std::filesystem::path&) {
    return std::unexpected(Error::not_supported());
}

}  // namespace pimo_capture_platform_linux
