// Percent-decoding of URL text, shared by the URL parser, the sign-in link's query and the pages'
// scheme handler so that all three read an escape the same way; and the hexadecimal digit value
// that decoding, the URL parser and the JSON reader's "\u" escapes share.
#pragma once

#include <string>
#include <string_view>

namespace pimo_capture_core::percent {

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%xx" (either case) becomes its byte; a "%" not followed by two hexadecimal digits stays as it
// is. Nothing else changes, "+" included.
std::string decode(std::string_view text);

}  // namespace pimo_capture_core::percent
