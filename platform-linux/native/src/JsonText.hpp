// Writing JSON text in the native module: strings quoted with the escapes JSON requires (the text
// is made well-formed UTF-8 first, U+FFFD in place of what is not) and numbers in their shortest
// form that reads back the same.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform-linux/native/src/Utf8.hpp"

namespace pimo_capture_native::json {

inline void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : utf8::lossy(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
}

inline void appendNumber(std::string& out, double value) {
    fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace pimo_capture_native::json
