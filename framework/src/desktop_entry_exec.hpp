// One argument of a desktop entry's Exec key, quoted as the desktop-entry format requires, so a
// path with spaces, quotes, `$`, `;` or `%` reaches the program as one argument, as it stands.
// Header-only: the native module writes entries too and links none of the framework.
#pragma once

#include <string>
#include <string_view>

namespace pimo_framework::desktop_entry {

// Quoted when it holds a character desktop entries reserve, with those escaped, then escaped
// once more as the key's string value; left bare otherwise, as some launchers (xdg-open without
// a desktop environment) take the first word of Exec literally. Line breaks are the caller's to
// refuse: an entry is one line per key.
inline std::string exec_argument(std::string_view text) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    if (!text.empty() && text.find_first_of(kReserved) == std::string_view::npos) {
        std::string bare;
        for (char c : text)
            bare += c == '%' ? std::string("%%") : std::string(1, c);
        return bare;
    }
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
