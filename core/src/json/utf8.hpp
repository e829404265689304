// The bytes of JSON strings as the parser and the writers see them: UTF-8 validation, and which
// bytes stand for themselves.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pimo_capture_core::json::utf8 {

// Bytes that stand for themselves inside a JSON string, read or written: printable ASCII other
// than the quote and the backslash.
inline constexpr std::array<bool, 256> kPlainInString = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The length of the well-formed UTF-8 sequence that starts at `p` (a byte of 0x80 or above), or 0
// when the bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

inline bool is_valid(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = sequence_length(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

}  // namespace pimo_capture_core::json::utf8
