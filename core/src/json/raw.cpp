/*
 * Copies a node's source text into the record on read, which reports no fault, and emits that text
 * unparsed on write.
 */
#include "core/src/json/raw.hpp"

#include "core/src/json/codec.hpp"

namespace pimo_capture_core::json {

void Codec<RawJson>::write(Writer& w, const RawJson& value) {
    w.raw(value.text.empty() ? "null" : value.text);
}

bool Codec<RawJson>::read(Reader&, Node n, RawJson& out) {
    out.text.assign(n.source());
    return true;
}

TypeRef Codec<RawJson>::type() {
    return TypeRef::json();
}

}  // namespace pimo_capture_core::json
