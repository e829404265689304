// One argument of a desktop entry's Exec key, quoted as the desktop-entry format requires, so a
// path with spaces, quotes, `$`, `;` or `%` reaches the program as one argument, as it stands.
// Header-only: the native module writes entries too and links none of the framework.
#pragma once

#include <string>
#include <string_view>

namespace pimo_framework::desktop_entry {

// Quoted, with the characters desktop entries reserve escaped, then escaped once more as the
// key's string value. Line breaks are the caller's to refuse: an entry is one line per key.
inline std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c == '%' ? std::string("%%") : std::string(1, c);
    }
    out += '"';
    std::string escaped;
    for (char c : out)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

}  // namespace pimo_framework::desktop_entry
