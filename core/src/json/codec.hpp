// How each kind of value is written, read and described: booleans, integers of every width (the
// 128-bit ones included), doubles and floats, text, paths, free-form values, optionals, lists and
// maps. Records and enumerations get theirs from their declared forms (form.hpp).
//
// A type with a form of its own specialises `Codec<T>` with:
//   static void write(Writer&, const T&);
//   static bool read(Reader&, Node, T&);   // false once the reader holds the fault
//   static TypeRef type();
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/src/json/description.hpp"
#include "core/src/json/document.hpp"
#include "core/src/json/reader.hpp"
#include "core/src/json/value.hpp"
#include "core/src/json/writer.hpp"

namespace pimo_capture_core::json {

using u128 = unsigned __int128;

template <typename T>
struct Codec;

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <>
struct Codec<bool> {
    static void write(Writer& w, bool b) { w.boolean(b); }
    static bool read(Reader& r, Node n, bool& out) {
        if (n.kind() != Kind::Bool)
            return r.invalid_type(n, "a boolean");
        out = n.boolean();
        return true;
    }
    static TypeRef type() { return TypeRef::primitive("bool"); }
};

namespace detail {

template <typename I>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return is_signed ? "i8" : "u8";
        case 2:
            return is_signed ? "i16" : "u16";
        case 4:
            return is_signed ? "i32" : "u32";
        default:
            return is_signed ? "i64" : "u64";
    }
}

}  // namespace detail

// An integer takes a JSON integer within its range: a fraction or exponent is the wrong type, a
// number outside the range the wrong value.
template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
    static constexpr std::string_view kName = detail::integer_name<I>();

    static void write(Writer& w, I i) {
        if constexpr (std::is_signed_v<I>)
            w.number(static_cast<std::int64_t>(i));
        else
            w.number(static_cast<std::uint64_t>(i));
    }
    static bool read(Reader& r, Node n, I& out) {
        if (n.kind() == Kind::Unsigned) {
            const std::uint64_t v = n.unsigned_value();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return r.invalid_value(n, kName);
            out = static_cast<I>(v);
            return true;
        }
        if (n.kind() == Kind::Signed) {
            const std::int64_t v = n.signed_value();
            if constexpr (std::is_unsigned_v<I>) {
                return r.invalid_value(n, kName);
            } else {
                if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                    return r.invalid_value(n, kName);
                out = static_cast<I>(v);
                return true;
            }
        }
        return r.invalid_type(n, kName);
    }
    static TypeRef type() { return TypeRef::primitive(kName); }
};

// A 128-bit unsigned integer is read from the digits of the text itself, so that it can exceed
// 64 bits: a minus sign is out of range, a value that does not start with a digit is an invalid
// number, and a fraction or exponent is left unread and fails as the byte after the number.
template <>
struct Codec<u128> {
    static void write(Writer& w, u128 value);
    static bool read(Reader& r, Node n, u128& out);
    static TypeRef type() { return TypeRef::primitive("u128"); }
};

// A double or float takes any JSON number; a float is rounded to single precision.
template <std::floating_point F>
struct Codec<F> {
    static constexpr std::string_view kName = sizeof(F) == 4 ? "f32" : "f64";

    static void write(Writer& w, F f) { w.number(f); }
    static bool read(Reader& r, Node n, F& out) {
        switch (n.kind()) {
            case Kind::Unsigned:
            case Kind::Signed:
            case Kind::Float:
                out = static_cast<F>(n.number());
                return true;
            default:
                return r.invalid_type(n, kName);
        }
    }
    static TypeRef type() { return TypeRef::primitive(kName); }
};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& s) { w.string(s); }
    static bool read(Reader& r, Node n, std::string& out) {
        if (n.kind() != Kind::String)
            return r.invalid_type(n, "a string");
        out.assign(n.string());
        return true;
    }
    static TypeRef type() { return TypeRef::primitive("string"); }
    // As a map key.
    static void write_key(Writer& w, const std::string& s) { w.key(s); }
    static bool read_key(Reader&, Node key, std::string& out) {
        out.assign(key.string());
        return true;
    }
};

template <>
struct Codec<std::filesystem::path> {
    static void write(Writer& w, const std::filesystem::path& p) { w.path(p); }
    static bool read(Reader& r, Node n, std::filesystem::path& out) {
        if (n.kind() != Kind::String)
            return r.invalid_type(n, "path string");
        out = std::filesystem::path(std::string(n.string()));
        return true;
    }
    static TypeRef type() { return TypeRef::primitive("path"); }
};

// Free-form JSON: any value, held as parsed (keys sorted, the last of a repeated key kept).
template <>
struct Codec<Value> {
    static void write(Writer& w, const Value& v) { w.value(v); }
    static bool read(Reader& r, Node n, Value& out);
    static TypeRef type() { return TypeRef::json(); }
};

// Null or a missing key is absent; anything else is read as the value.
template <typename X>
struct Codec<std::optional<X>> {
    static void write(Writer& w, const std::optional<X>& o) {
        if (o)
            Codec<X>::write(w, *o);
        else
            w.null();
    }
    static bool read(Reader& r, Node n, std::optional<X>& out) {
        if (n.kind() == Kind::Null) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<X>::read(r, n, *out);
    }
    static TypeRef type() { return TypeRef::optional(Codec<X>::type()); }
};

template <typename X>
struct Codec<std::vector<X>> {
    static_assert(!std::is_same_v<X, bool>, "a list of booleans needs a type other than vector");

    static void write(Writer& w, const std::vector<X>& list) {
        w.begin_array();
        for (const X& x : list)
            Codec<X>::write(w, x);
        w.end_array();
    }
    static bool read(Reader& r, Node n, std::vector<X>& out) {
        if (n.kind() != Kind::Array)
            return r.invalid_type(n, "a sequence");
        if (!r.enter(n))
            return false;
        out.clear();
        out.reserve(n.size());
        for (Node element : n.elements()) {
            out.emplace_back();
            if (!Codec<X>::read(r, element, out.back()))
                return false;
        }
        r.leave();
        return true;
    }
    static TypeRef type() { return TypeRef::list(Codec<X>::type()); }
};

// An object whose keys are texts or the JSON names of a plain enumeration, written in the map's
// order; a key repeated in the text keeps its last value.
template <typename K, typename V>
struct Codec<std::map<K, V>> {
    static void write(Writer& w, const std::map<K, V>& map) {
        w.begin_object();
        for (const auto& [key, value] : map) {
            Codec<K>::write_key(w, key);
            Codec<V>::write(w, value);
        }
        w.end_object();
    }
    static bool read(Reader& r, Node n, std::map<K, V>& out) {
        if (n.kind() != Kind::Object)
            return r.invalid_type(n, "a map");
        if (!r.enter(n))
            return false;
        out.clear();
        for (MemberNode member : n.members()) {
            K key{};
            if (!Codec<K>::read_key(r, member.key, key))
                return false;
            V value{};
            if (!Codec<V>::read(r, member.value, value))
                return false;
            out.insert_or_assign(std::move(key), std::move(value));
        }
        r.leave();
        return true;
    }
    static TypeRef type() { return TypeRef::map(Codec<K>::type(), Codec<V>::type()); }
};

}  // namespace pimo_capture_core::json
