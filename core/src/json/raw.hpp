// JSON kept as the text it was written in: what a record holds for a value it only passes on. It
// is read without a tree of its own and written back byte for byte, and the pages see free-form
// JSON. Light enough for model headers; the codec is defined in raw.cpp.
#pragma once

#include <string>

namespace pimo_capture_core::json {

class Writer;
class Reader;
class Node;
struct TypeRef;
template <typename T>
struct Codec;

struct RawJson {
    std::string text;  // empty text is written as null
    bool operator==(const RawJson&) const = default;
};

template <>
struct Codec<RawJson> {
    static void write(Writer& w, const RawJson& value);
    static bool read(Reader& r, Node n, RawJson& out);
    static TypeRef type();
};

}  // namespace pimo_capture_core::json
