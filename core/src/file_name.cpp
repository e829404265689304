/*
 * Turns a pattern into one file name in two stages: placeholders are filled in first, then the
 * whole result is cleaned. Because cleaning comes second, an application name meets the same rules
 * as the literal text, and a slash in it becomes a hyphen. `render` reports why a pattern fails,
 * while `render_or_default` logs the reason and falls back to the default pattern.
 */
#include "core/src/file_name.hpp"

#include <fmt/format.h>

#include "core/src/capture_info.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_core::file_name {
namespace {

constexpr std::size_t kMaxBytes = 200;

using capture_info::trim_white_space;
using capture_info::utf8_char_at;

// Scans the pattern once from left to right and never rescans inserted text, so an app called
// "{date}" stays literal. A closing brace without an opening one is copied as it stands. A
// placeholder runs to the first closing brace, so "{a{date}" fails with the unknown name "a{date".
std::expected<std::string, PatternError> expand(std::string_view pattern,
                                                const time::ZonedTime& captured_at,
                                                const std::optional<std::string>& app) {
    std::string out;
    std::string_view rest = pattern;
    while (true) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, open);
        const std::size_t close = rest.find('}', open + 1);
        if (close == std::string_view::npos)
            return std::unexpected(PatternError::unclosed_brace());
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        const time::Civil c = captured_at.civil();
        // Colons in the time would come out of `clean` as hyphens; with dots, 9:05:07 stays
        // "09.05.07".
        if (name == "date")
            fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", c.year, c.month, c.day);
        else if (name == "time")
            fmt::format_to(std::back_inserter(out), "{:02}.{:02}.{:02}", c.hour, c.minute,
                           c.second);
        else if (name == "app")
            out += app ? std::string_view(*app) : std::string_view("Screen");
        else
            return std::unexpected(PatternError::unknown_placeholder(std::string(name)));
        rest.remove_prefix(close + 1);
    }
}

bool is_reserved(char32_t c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Characters no file system here takes become "-", control characters a space; a byte that is
// not UTF-8 becomes U+FFFD, so the name is always valid UTF-8.
std::string map_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // The length tells a bad byte (U+FFFD, length 1) from a genuine U+FFFD, which takes three
        // bytes and is copied through. A bad byte grows from one byte to three, so the length
        // limit has to be applied after this mapping.
        const auto c = utf8_char_at(text, at);
        if (is_reserved(c.code_point))
            out += '-';
        else if (is_control(c.code_point))
            out += ' ';
        else if (c.code_point == 0xFFFD && c.length == 1)
            out += "\xEF\xBF\xBD";
        else
            out += text.substr(at, c.length);
        at += c.length;
    }
    return out;
}

std::expected<std::string, PatternError> clean(std::string_view expanded) {
    const std::string mapped = map_characters(expanded);
    std::string_view name = trim_white_space(mapped);
    // Dots go from both ends, and spaces uncovered by them go too: " ..a/b. " arrives here as
    // "..a-b." and ends as "a-b".
    while (name.starts_with('.'))
        name.remove_prefix(1);
    while (name.ends_with('.') || name.ends_with(' '))
        name.remove_suffix(1);
    name = trim_white_space(name);
    if (name.size() > kMaxBytes) {
        // The limit counts bytes, and name[cut] is the first byte to be dropped. With a three-byte
        // character at bytes 199 to 201, name[200] is a continuation byte, so the cut moves back
        // to 199 and the character is dropped whole.
        std::size_t cut = kMaxBytes;
        // Back to the first byte of the character the cut would split.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name = trim_white_space(name.substr(0, cut));
    }
    // The name is joined under the user's folder: "." and ".." would name a folder, not a file.
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(PatternError::empty_name());
    return std::string(name);
}

}  // namespace

std::string PatternError::display() const {
    switch (kind_) {
        case Kind::UnknownPlaceholder:
            return fmt::format("unknown placeholder {{{}}}; use {{date}}, {{time}} or {{app}}",
                               name_);
        case Kind::UnclosedBrace:
            return "a { is not closed";
        case Kind::EmptyName:
            return "the file name would be empty";
    }
    return {};
}

std::expected<std::string, PatternError> render(std::string_view pattern,
                                                const time::ZonedTime& captured_at,
                                                const std::optional<std::string>& app) {
    auto expanded = expand(pattern, captured_at, app);
    if (!expanded)
        return std::unexpected(std::move(expanded.error()));
    return clean(*expanded);
}

std::string render_or_default(std::string_view pattern, const time::ZonedTime& captured_at,
                              const std::optional<std::string>& app) {
    auto name = render(pattern, captured_at, app);
    if (name)
        return std::move(*name);
    log::warn("pimo_capture_core::file_name", "file name pattern rejected ({}); using the default",
              name.error().display());
    // The dereference relies on the default pattern always rendering: its placeholders are known,
    // its braces close and its literal words keep the name from being empty. Any change to that
    // pattern must keep this true.
    return *render(kDefaultPattern, captured_at, app);
}

}  // namespace pimo_capture_core::file_name
