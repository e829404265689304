/*
 * Turns calls for values, keys and containers into JSON text appended straight to the caller's
 * string. Every value, opening brackets included, first passes through before_value, which writes
 * the comma and line break due in front of it. quoted_key does the same for members and sets
 * after_key_, so that the value that follows adds no separator. The letters in frames_ give both
 * the nesting depth and whether a comma is due. Calls must nest properly, with a key before each
 * value in an object, because nothing here checks it.
 */
#include "core/src/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "core/src/json/utf8.hpp"

namespace pimo_capture_core::json {

namespace {

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
}

// Kept generic so that a float is shortened at its own precision: 0.1f gives 0.1, where widening
// it to double first would give 0.10000000149011612.
template <typename F>
void append_shortest(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest shortest form of a double has 24 characters, so to_chars cannot run out of room
    // and its error code is not read.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    // The search below finds a point or an exponent: 3 becomes 3.0, while 0.5 and 1e+30 stay as
    // they are.
    const std::string_view text(buffer, end - buffer);
    out += text;
    // A whole number keeps a fraction so that it reads back as a fraction, not an integer.
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

}  // namespace

void append_string(std::string& out, std::string_view text, bool escape_solidus) {
    out.push_back('"');
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    // Bytes from run up to p need no change and are still to be copied; they go out in one append
    // when a byte must be replaced, or at the end.
    auto run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (utf8::kPlainInString[c] && !(escape_solidus && c == '/')) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            // A length of zero means no well-formed sequence starts here; otherwise the whole
            // sequence joins the run.
            if (const std::size_t n = utf8::sequence_length(p, end)) {
                p += n;
                continue;
            }
        }
        out.append(reinterpret_cast<const char*>(run), p - run);
        if (c >= 0x80)
            out += "\xEF\xBF\xBD";
        else if (c == '/')
            out += "\\/";
        else
            append_escape(out, c);
        // One input byte is consumed per replacement, so two stray bytes in a row give two U+FFFD.
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), p - run);
    out.push_back('"');
}

void append_double(std::string& out, double d) {
    append_shortest(out, d);
}

void append_float(std::string& out, float f) {
    append_shortest(out, f);
}

void Writer::newline_and_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (frames_.empty())
        return;
    // With no key pending, the open container must be an array. The letter turns from 'a' to 'A'
    // at the first element, so only later ones get a comma.
    char& frame = frames_.back();
    if (frame == 'A')
        out_.push_back(',');
    frame = 'A';
    if (layout_ == Layout::Indented)
        newline_and_indent(frames_.size());
}

void Writer::open(char bracket, char frame) {
    // Must run before the push: the separator belongs to the enclosing container, not to the one
    // being opened.
    before_value();
    out_.push_back(bracket);
    frames_.push_back(frame);
}

void Writer::close(char bracket) {
    // Needs an open container, as back() on an empty string is undefined.
    const char frame = frames_.back();
    frames_.pop_back();
    // The frame is already popped, so the bracket lines up with the parent level. A container that
    // stayed lower-case is empty and closes on the same line, as {} or [].
    if (layout_ == Layout::Indented && (frame == 'A' || frame == 'O'))
        newline_and_indent(frames_.size());
    out_.push_back(bracket);
}

void Writer::begin_object() {
    open('{', 'o');
}
void Writer::end_object() {
    close('}');
}
void Writer::begin_array() {
    open('[', 'a');
}
void Writer::end_array() {
    close(']');
}

void Writer::quoted_key(std::string_view quoted) {
    // Valid only directly inside an object. The text is copied unchecked, so the caller answers
    // for its quotes and escapes.
    char& frame = frames_.back();
    if (frame == 'O')
        out_.push_back(',');
    frame = 'O';
    if (layout_ == Layout::Indented) {
        newline_and_indent(frames_.size());
        out_ += quoted;
        out_ += options_.spaced_colon ? " : " : ": ";
    } else {
        out_ += quoted;
        out_.push_back(':');
    }
    after_key_ = true;
}

void Writer::key(std::string_view key) {
    std::string quoted;
    append_string(quoted, key, options_.escape_solidus);
    quoted_key(quoted);
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
    before_value();
    // Room enough for the 20 digits of the largest value; the signed overload's longest text, with
    // its minus sign, is also 20 characters.
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::number(std::int64_t n) {
    before_value();
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

void Writer::number(double d) {
    before_value();
    append_double(out_, d);
}

void Writer::number(float f) {
    before_value();
    append_float(out_, f);
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text, options_.escape_solidus);
}

void Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
}

void Writer::path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::is_valid(text)) {
        // The null still takes the value's place, which clears after_key_ and keeps later calls in
        // step; the failure itself is seen only through error().
        fail(WriteError::invalid_path());
        null();
        return;
    }
    string(text);
}

void Writer::value(const Value& value) {
    switch (value.kind()) {
        case Kind::Null:
            null();
            return;
        case Kind::Bool:
            boolean(*value.as_bool());
            return;
        case Kind::Unsigned:
            number(*value.as_unsigned());
            return;
        case Kind::Signed:
            number(*value.as_signed());
            return;
        case Kind::Float:
            number(*value.as_float());
            return;
        case Kind::String:
            string(*value.as_string());
            return;
        case Kind::Array:
            // Recurses once per nesting level, so the depth of the value sets the stack used.
            begin_array();
            for (const Value& element : *value.as_array())
                this->value(element);
            end_array();
            return;
        case Kind::Object:
            begin_object();
            for (const Member& member : *value.as_object()) {
                key(member.key);
                this->value(member.value);
            }
            end_object();
            return;
    }
}

}  // namespace pimo_capture_core::json
