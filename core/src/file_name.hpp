// The base name of a saved screenshot or recording, from the user's file-name pattern: literal
// text with the placeholders {date}, {time} and {app}, cleaned to serve as one file name. Pure:
// no extension is added and no folder is looked at.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/time.hpp"

namespace pimo_capture_core::file_name {

inline constexpr std::string_view kDefaultPattern = "Pimo Capture {date} at {time}";

// Why a pattern cannot be rendered.
class PatternError {
  public:
    enum class Kind : std::uint8_t { UnknownPlaceholder, UnclosedBrace, EmptyName };

    static PatternError unknown_placeholder(std::string name) {
        return PatternError(Kind::UnknownPlaceholder, std::move(name));
    }
    static PatternError unclosed_brace() { return PatternError(Kind::UnclosedBrace, {}); }
    static PatternError empty_name() { return PatternError(Kind::EmptyName, {}); }

    Kind kind() const { return kind_; }
    // The name between the braces of an unknown placeholder, as written.
    const std::string& name() const { return name_; }
    // "unknown placeholder {Date}; use {date}, {time} or {app}", "a { is not closed",
    // "the file name would be empty".
    std::string display() const;

    bool operator==(const PatternError&) const = default;

  private:
    PatternError(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

// The cleaned name (never empty, at most 200 bytes of UTF-8, never "." or ".."), with the civil
// date and time of `captured_at` in its own zone and `app` ("Screen" when absent).
std::expected<std::string, PatternError> render(std::string_view pattern,
                                                const time::ZonedTime& captured_at,
                                                const std::optional<std::string>& app);

// `render`, or after the warning "file name pattern rejected ({}); using the default" the
// default pattern's name. Never fails.
std::string render_or_default(std::string_view pattern, const time::ZonedTime& captured_at,
                              const std::optional<std::string>& app);

}  // namespace pimo_capture_core::file_name
