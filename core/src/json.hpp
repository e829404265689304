// The JSON engine: how every record crosses to the pages, the stored files and the native module.
// Records declare their form once (core/src/json/form.hpp, with a worked example); these functions
// write them in the compact or indented layout, read them from JSON text (errors with their line
// and column) or from a parsed value, read command arguments, and describe them for the pages.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/src/json/codec.hpp"
#include "core/src/json/description.hpp"
#include "core/src/json/document.hpp"
#include "core/src/json/errors.hpp"
#include "core/src/json/form.hpp"
#include "core/src/json/reader.hpp"
#include "core/src/json/value.hpp"
#include "core/src/json/writer.hpp"

namespace pimo_capture_core::json {

// Appends `value` to `out`; on failure (a path that is not UTF-8) `out` is left as it was.
template <typename T>
std::expected<void, WriteError> write_to(std::string& out, const T& value,
                                         Layout layout = Layout::Compact,
                                         WriterOptions options = {}) {
    const std::size_t size = out.size();
    Writer w(out, layout, options);
    Codec<T>::write(w, value);
    if (w.error()) {
        out.resize(size);
        return std::unexpected(*w.error());
    }
    return {};
}

template <typename T>
std::expected<std::string, WriteError> write(const T& value, Layout layout = Layout::Compact,
                                             WriterOptions options = {}) {
    std::string out;
    if (auto written = write_to(out, value, layout, options); !written)
        return std::unexpected(written.error());
    return out;
}

// Reads a value from a node of a document, with the reader rules of `source`.
template <typename T>
std::expected<T, ReadError> read_node(Node node, const Document& document, Source source) {
    Reader r(document, source);
    T out{};
    if (!Codec<T>::read(r, node, out))
        return std::unexpected(r.take_error());
    return out;
}

template <typename T>
std::expected<T, ReadError> read_text(std::string_view text, Source source) {
    auto document = Document::parse(text);
    if (!document)
        return std::unexpected(std::move(document.error()));
    return read_node<T>(document->root(), *document, source);
}

// Reads JSON text: a syntax error anywhere fails first; errors carry " at line L column C" and a
// field key given twice fails.
template <typename T>
std::expected<T, ReadError> read(std::string_view text) {
    return read_text<T>(text, Source::Text);
}

// Reads a parsed value: errors carry no position, and the members of an object are met in
// ascending order of their keys. (The value is read through its compact text, which holds each
// key once, in that order.)
template <typename T>
std::expected<T, ReadError> from_value(const Value& value) {
    std::string text;
    Writer w(text);
    w.value(value);
    return read_text<T>(text, Source::Value);
}

// The free-form value of a record ("a rectangle as a free-form value").
template <typename T>
std::expected<Value, WriteError> to_value(const T& value) {
    auto text = write(value);
    if (!text)
        return std::unexpected(text.error());
    return *Value::parse(*text);
}

// Reads the argument `key` of the command `command` from the object of arguments a page sent. A
// missing key (or null) is absent for an optional argument; otherwise the error text is the one
// the page receives: "invalid args `{key}` for command `{command}`: {reason}".
template <typename T>
std::expected<T, std::string> read_argument(const Value& arguments, std::string_view key,
                                            std::string_view command) {
    const Value* value = arguments.find(key);
    if (!value) {
        if constexpr (is_optional_v<T>)
            return T{};
        else
            return std::unexpected(fmt::format(
                "invalid args `{}` for command `{}`: command {} missing required key {}", key,
                command, command, key));
    }
    auto result = from_value<T>(*value);
    if (!result)
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command,
                                           result.error().text()));
    return std::move(*result);
}

// The diagnostic form for log lines: the variant name, and for a variant with content the
// content in parentheses ("Platform(\"no display\")", "ShortcutInUse(CaptureRegion)").
template <typename T>
requires KindAndMessageForm<T> || EnumForm<T> std::string diagnostic(const T& value) {
    if constexpr (EnumForm<T>)
        return diagnostic_text(value);
    else
        return detail::diagnose_kind_message(detail::kind_message_table<T>(), &value);
}

// The typed descriptions of `Ts` and of every type they refer to.
template <typename... Ts>
Descriptions describe_types() {
    Descriptions descriptions;
    (descriptions.add(Codec<Ts>::type()), ...);
    return descriptions;
}

}  // namespace pimo_capture_core::json
