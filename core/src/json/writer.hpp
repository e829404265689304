// The JSON writer in its two layouts: compact (no whitespace at all) and indented (two spaces per
// level, ": " after keys, every member and element on its own line, no final newline), with two
// options for files and peers that expect them: " : " after keys, and "/" escaped as "\/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/errors.hpp"
#include "core/src/json/value.hpp"

namespace pimo_capture_core::json {

enum class Layout : std::uint8_t { Compact, Indented };

struct WriterOptions {
    // The indented layout writes " : " between a key and its value instead of ": ".
    bool spaced_colon = false;
    // Strings write "/" as "\/".
    bool escape_solidus = false;
};

class Writer {
  public:
    explicit Writer(std::string& out, Layout layout = Layout::Compact, WriterOptions options = {})
        : out_(out), layout_(layout), options_(options) {}

    Layout layout() const { return layout_; }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member, escaped like every string.
    void key(std::string_view key);
    // The key of the next member, already written as a JSON string with its quotes.
    void quoted_key(std::string_view quoted);

    void null();
    void boolean(bool b);
    void number(std::uint64_t n);
    void number(std::int64_t n);
    // A double or float that is NaN or infinite is written null.
    void number(double d);
    void number(float f);
    void string(std::string_view text);
    // A path that is not valid UTF-8 fails the whole write.
    void path(const std::filesystem::path& path);
    void value(const Value& value);
    // A value already written as JSON text (the digits of a 128-bit integer).
    void raw(std::string_view json);

    // Marks the write as failed; the caller then drops what was written.
    void fail(WriteError error) {
        if (!error_)
            error_ = error;
    }
    const std::optional<WriteError>& error() const { return error_; }

  private:
    void before_value();
    void open(char bracket, char frame);
    void close(char bracket);
    void newline_and_indent(std::size_t depth);

    std::string& out_;
    Layout layout_;
    WriterOptions options_;
    // One letter per open container: 'a'/'o' before its first element or member, 'A'/'O' after.
    std::string frames_;
    bool after_key_ = false;
    std::optional<WriteError> error_;
};

// Appends `text` as a JSON string: quotes, the escapes \" \\ \b \t \n \f \r, \u00XX for the other
// control characters, and everything else as raw UTF-8. A byte that is not part of well-formed
// UTF-8 is written as U+FFFD, so the output is always valid JSON. `escape_solidus` writes "/" as
// "\/" as well.
void append_string(std::string& out, std::string_view text, bool escape_solidus = false);
// The shortest text that reads back to the same double (with ".0" on whole numbers), or null.
void append_double(std::string& out, double d);
void append_float(std::string& out, float f);

}  // namespace pimo_capture_core::json
