// What every reader shares while it reads one document: where the document came from (JSON text,
// whose errors carry a position and whose repeated keys fail, or a free-form value), how deeply it
// is nested, and the first fault with its fixed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/document.hpp"
#include "core/src/json/errors.hpp"

namespace pimo_capture_core::json {

template <typename T>
struct Codec;

enum class Source : std::uint8_t { Text, Value };

class Reader {
  public:
    Reader(const Document& document, Source source) : document_(document), source_(source) {}

    Source source() const { return source_; }
    bool from_text() const { return source_ == Source::Text; }

    template <typename T>
    bool read(Node node, T& out) {
        return Codec<T>::read(*this, node, out);
    }

    // Opens an array or object that is read (not skipped): opening the 128th fails.
    bool enter(Node container);
    void leave() { --depth_; }

    // Each records the fault (the first one wins) and returns false.
    // "invalid type: {found}, expected {expected}"
    bool invalid_type(Node found, std::string_view expected);
    // "invalid value: {found}, expected {expected}"
    bool invalid_value(Node found, std::string_view expected);
    // "invalid length {length}, expected {expected}", at the end of the array.
    bool invalid_length(Node array, std::size_t length, std::string_view expected);
    // "unknown variant `{name}`, expected {names}"; `names` as `expected_names` makes it.
    bool unknown_variant(Node found, std::string_view name, std::string_view names);
    // "missing field `{key}`", at the end of the object.
    bool missing_field(Node object, std::string_view key);
    // "duplicate field `{key}`", just after the repeated key.
    bool duplicate_field(Node key_node, std::string_view key);
    // A syntax error at the byte before `offset` of the text ("trailing characters").
    bool syntax(std::string_view message, std::uint32_t offset);
    // Any other text, placed like a value fault at `at`.
    bool fail(std::string message, Node at);

    bool failed() const { return failed_; }
    ReadError take_error() { return std::move(error_); }

  private:
    bool record(std::string message, std::uint32_t offset);
    // Where a fault in a value is reported: after a scalar, at the bracket of a container.
    static std::uint32_t fault_offset(Node node);

    const Document& document_;
    Source source_;
    std::uint32_t depth_ = 0;
    bool failed_ = false;
    ReadError error_;
};

// How a reader error names what it found: "integer `5`", "string \"a\"", "map", "null".
std::string describe_found(Node node);

// The accepted names as unknown-variant errors list them: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`"; "there are no variants" when there is none.
std::string expected_names(const std::vector<std::string>& names);

}  // namespace pimo_capture_core::json
