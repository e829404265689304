// The rule for the device identifiers a recording stores (a microphone or a camera): what the
// platform reported, passed on byte for byte, so only its length and zero bytes are checked.
#pragma once

#include <cstddef>
#include <string_view>

namespace pimo_capture_core::recording {

inline constexpr std::size_t kMaxDeviceIdentifierBytes = 1024;

// 1 to 1024 bytes of UTF-8 with no zero byte anywhere; no trimming, no case folding.
constexpr bool is_valid_device_identifier(std::string_view id) {
    return !id.empty() && id.size() <= kMaxDeviceIdentifierBytes &&
           id.find('\0') == std::string_view::npos;
}

}  // namespace pimo_capture_core::recording
