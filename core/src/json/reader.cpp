/*
 * Turns faults met while reading a document into one stored error. The public fault methods format
 * a message, choose an offset and hand both to record, which returns false so that a caller can
 * return the result directly. The free functions supply the wording for what was found and what
 * was accepted. Once a read has failed, take_error moves the stored error out, so it is collected
 * once.
 */
#include "core/src/json/reader.hpp"

#include <fmt/format.h>

#include "core/src/error.hpp"
#include "core/src/json/writer.hpp"

namespace pimo_capture_core::json {

std::string describe_found(Node node) {
    switch (node.kind()) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return node.boolean() ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned:
            return fmt::format("integer `{}`", node.unsigned_value());
        case Kind::Signed:
            return fmt::format("integer `{}`", node.signed_value());
        case Kind::Float: {
            std::string text = "floating point `";
            append_double(text, node.float_value());
            text += '`';
            return text;
        }
        case Kind::String:
            return "string " + error::debug_quoted(node.string());
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

std::string expected_names(const std::vector<std::string>& names) {
    switch (names.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string text = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i > 0)
                    text += ", ";
                text += fmt::format("`{}`", names[i]);
            }
            return text;
        }
    }
}

// Offsets count one past the blamed byte, so an array whose bracket is at offset 10 yields 11,
// while a scalar yields its own end.
std::uint32_t Reader::fault_offset(Node node) {
    if (node.kind() == Kind::Array || node.kind() == Kind::Object)
        return node.begin_offset() + 1;
    return node.end_offset();
}

bool Reader::record(std::string message, std::uint32_t offset) {
    // A later fault leaves the first message and position in place but still returns false, so the
    // caller stops either way.
    if (failed_)
        return false;
    failed_ = true;
    // Only a text source has positions worth reporting; for a free-form value the offset is
    // ignored.
    if (from_text())
        error_ = ReadError(std::move(message), document_.position_at(offset));
    else
        error_ = ReadError(std::move(message));
    return false;
}

bool Reader::enter(Node container) {
    // The depth goes up before the test and stays up when the test fails. Each successful enter
    // needs a matching leave, or containers side by side would count as nested.
    if (++depth_ > kMaxDepth)
        return record("recursion limit exceeded", container.begin_offset() + 1);
    return true;
}

bool Reader::invalid_type(Node found, std::string_view expected) {
    return record(fmt::format("invalid type: {}, expected {}", describe_found(found), expected),
                  fault_offset(found));
}

bool Reader::invalid_value(Node found, std::string_view expected) {
    return record(fmt::format("invalid value: {}, expected {}", describe_found(found), expected),
                  fault_offset(found));
}

bool Reader::invalid_length(Node array, std::size_t length, std::string_view expected) {
    return record(fmt::format("invalid length {}, expected {}", length, expected),
                  array.end_offset());
}

bool Reader::unknown_variant(Node found, std::string_view name, std::string_view names) {
    // With nothing to accept, the phrase from expected_names follows the comma without "expected".
    // The comparison is on the exact text, so the wording must stay the same in both functions.
    const auto text = names == "there are no variants"
                          ? fmt::format("unknown variant `{}`, {}", name, names)
                          : fmt::format("unknown variant `{}`, expected {}", name, names);
    return record(text, fault_offset(found));
}

bool Reader::missing_field(Node object, std::string_view key) {
    return record(fmt::format("missing field `{}`", key), object.end_offset());
}

bool Reader::duplicate_field(Node key_node, std::string_view key) {
    return record(fmt::format("duplicate field `{}`", key), key_node.end_offset());
}

bool Reader::syntax(std::string_view message, std::uint32_t offset) {
    return record(std::string(message), offset);
}

bool Reader::fail(std::string message, Node at) {
    return record(std::move(message), fault_offset(at));
}

}  // namespace pimo_capture_core::json
