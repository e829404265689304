/*
 * Reads free-form values and 128-bit integers, the codecs too long for the header. Free-form
 * reading walks the node tree recursively and is shared by the value codec and Value::parse. The
 * 128-bit reader instead scans the number's source digits when the input is JSON text, and uses
 * the parsed number only when it comes from a parsed value.
 */
#include "core/src/json/codec.hpp"

namespace pimo_capture_core::json {

namespace {

// Containers are entered before their children are read and left after the last one, which lets
// the reader track nesting. A failure returns at once without leaving, and the result is assigned
// only when the whole container has been read.
bool read_value(Reader& r, Node n, Value& out) {
    switch (n.kind()) {
        case Kind::Array: {
            if (!r.enter(n))
                return false;
            // Created at full length so that each element is read straight into its place.
            Value::Array array(n.size());
            std::size_t i = 0;
            for (Node element : n.elements()) {
                if (!read_value(r, element, array[i++]))
                    return false;
            }
            r.leave();
            out = Value(std::move(array));
            return true;
        }
        case Kind::Object: {
            if (!r.enter(n))
                return false;
            std::vector<Member> members;
            members.reserve(n.size());
            for (MemberNode member : n.members()) {
                // The member is added with an empty value first, then its value is read in place.
                members.push_back({std::string(member.key.string()), Value()});
                if (!read_value(r, member.value, members.back().value))
                    return false;
            }
            r.leave();
            // Members are handed over in text order with repeats still among them; sorting and
            // dropping repeats is left to this call.
            out = Value(Object::from_unsorted(std::move(members)));
            return true;
        }
        case Kind::Null:
            out = Value();
            return true;
        case Kind::Bool:
            out = Value(n.boolean());
            return true;
        case Kind::Unsigned:
            out = Value(n.unsigned_value());
            return true;
        case Kind::Signed:
            out = Value(n.signed_value());
            return true;
        case Kind::Float:
            out = Value(n.float_value());
            return true;
        case Kind::String:
            out = Value(n.string());
            return true;
    }
    return true;
}

}  // namespace

bool Codec<Value>::read(Reader& r, Node n, Value& out) {
    return read_value(r, n, out);
}

std::expected<Value, ReadError> Value::parse(std::string_view text) {
    // The parse stops at the nesting limit already, so reading the tree cannot fail.
    auto document = Document::parse(text, {.max_depth = kMaxDepth});
    if (!document)
        return std::unexpected(std::move(document.error()));
    Reader r(*document, Source::Text);
    Value value;
    read_value(r, document->root(), value);
    return value;
}

void Codec<u128>::write(Writer& w, u128 value) {
    // The largest 128-bit value has 39 digits, so 40 bytes are enough. Digits are filled in from
    // the end, lowest first, and the loop body runs once even for 0, which writes "0".
    char digits[40];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    w.raw(std::string_view(p, digits + sizeof digits - p));
}

bool Codec<u128>::read(Reader& r, Node n, u128& out) {
    if (!r.from_text()) {
        // A parsed value holds no integer beyond 64 bits.
        if (n.kind() == Kind::Unsigned) {
            out = n.unsigned_value();
            return true;
        }
        // Refused as a wrong value, not a wrong type, just as the narrower unsigned integers do.
        if (n.kind() == Kind::Signed)
            return r.invalid_value(n, "u128");
        return r.invalid_type(n, "u128");
    }
    const std::string_view text = n.source();
    const std::uint32_t begin = n.begin_offset();
    if (text.empty() || text[0] == '-')
        return r.syntax("number out of range", begin + 1);
    // Also catches nodes that aren't numbers, since a string starts with a quote and null with a
    // letter.
    if (text[0] < '0' || text[0] > '9')
        return r.syntax("invalid number", begin + 1);
    u128 value = 0;
    std::size_t i = 0;
    constexpr u128 kMax = ~u128{0};
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, as the product could wrap. With a maximum of 255 and 25 read
        // so far, digit 5 passes (25 is not above 250 / 10), while digit 6 fails (25 is above 249
        // / 10 = 24).
        if (value > (kMax - digit) / 10)
            return r.syntax("number out of range", begin + static_cast<std::uint32_t>(i) + 1);
        value = value * 10 + digit;
    }
    // The last non-blank byte before the number tells where it stands: nothing means the top
    // level, a colon an object member, anything else an array element. For 12.5 in an array the
    // scan stops at the point, and the fault asks for a comma or closing bracket there.
    if (i < text.size()) {
        // The scan stops inside the number; what follows it must end its array or object.
        const std::string_view before = n.preceding_text();
        const std::size_t last = before.find_last_not_of(" \t\n\r");
        const char* message = last == std::string_view::npos ? "trailing characters"
                              : before[last] == ':'          ? "expected `,` or `}`"
                                                             : "expected `,` or `]`";
        return r.syntax(message, begin + static_cast<std::uint32_t>(i) + 1);
    }
    out = value;
    return true;
}

}  // namespace pimo_capture_core::json
