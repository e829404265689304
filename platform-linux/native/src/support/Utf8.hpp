// UTF-8 checks for texts that cross the bridge: finding the first ill-formed sequence, describing
// it, and lenient decoding that puts U+FFFD in place of each maximal ill-formed subpart. Header
// only, so that both sides of the bridge use the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pimo_capture_native::utf8 {

// Where a text stops being UTF-8.
struct Utf8Error {
    // Bytes before the ill-formed sequence, all well-formed.
    std::size_t valid_up_to = 0;
    // Length of the ill-formed subpart; absent when the text ends inside a character.
    std::optional<std::size_t> error_len;
    bool operator==(const Utf8Error&) const = default;
};

namespace detail {

// The length of the well-formed character or the ill-formed subpart at `at`; `complete` is false
// when the text ends inside an otherwise well-formed prefix.
struct Step {
    std::size_t length;
    bool valid;
    bool complete = true;
};

inline Step step(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    std::size_t need;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (at + i >= text.size())
            return {i, false, false};
        std::uint8_t next = byte(at + i);
        bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits)
            return {i, false};
    }
    return {need, true};
}

}  // namespace detail

// The first ill-formed sequence of `text`, or nothing when it is all UTF-8.
inline std::optional<Utf8Error> first_error(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto s = detail::step(text, at);
        if (!s.valid) {
            if (!s.complete)
                return Utf8Error{at, std::nullopt};
            return Utf8Error{at, s.length};
        }
        at += s.length;
    }
    return std::nullopt;
}

inline bool is_valid(std::string_view text) {
    return !first_error(text).has_value();
}

// The decoder's description of the first bad byte.
inline std::string describe(const Utf8Error& error) {
    if (error.error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                           error.valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// `text` with every maximal ill-formed subpart replaced by U+FFFD.
inline std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto s = detail::step(text, at);
        if (s.valid)
            out.append(text.substr(at, s.length));
        else
            out.append(kReplacement);
        at += s.length;
    }
    return out;
}

}  // namespace pimo_capture_native::utf8
