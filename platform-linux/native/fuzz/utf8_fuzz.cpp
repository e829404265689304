// The bridge's UTF-8 rules against GLib's validator: the same verdict and the same first bad
// byte, and lenient decoding always yields UTF-8 that keeps well-formed text unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <glib.h>

#include "platform-linux/native/src/support/Utf8.hpp"

namespace utf8 = pimo_capture_native::utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto error = utf8::first_error(text);

    // GLib refuses NUL bytes, which are well-formed UTF-8: compare up to the first one.
    auto prefix = text.substr(0, text.find('\0'));
    const gchar* end = nullptr;
    bool glib_valid = g_utf8_validate_len(prefix.data(), prefix.size(), &end);
    auto prefix_error = utf8::first_error(prefix);
    if (glib_valid != !prefix_error.has_value())
        std::abort();
    if (prefix_error && static_cast<std::size_t>(end - prefix.data()) != prefix_error->valid_up_to)
        std::abort();

    auto repaired = utf8::lossy(text);
    if (utf8::first_error(repaired).has_value())
        std::abort();
    if (!error && repaired != text)
        std::abort();
    return 0;
}
