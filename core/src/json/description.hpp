// Typed descriptions of the records, enumerations and payloads that the pages see: the data from
// which the pages' typed bindings are generated. Each named type is described once, with its
// module path and doc comments; fields refer to other types by `TypeRef`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/value.hpp"

namespace pimo_capture_core::json {

struct TypeDescription;

// A reference to a type from a field: a primitive ("u32", "f64", "string", "bool", "path"), a
// named type with its own description, an optional or a list of another type (the list is the one
// generic type, `List<T>`), a map, or free-form JSON.
struct TypeRef {
    enum class Kind : std::uint8_t { Primitive, Named, Optional, List, Map, Json };

    Kind kind = Kind::Primitive;
    std::string name;
    std::vector<TypeRef> arguments;
    const TypeDescription& (*describe)() = nullptr;

    static TypeRef primitive(std::string_view name) {
        return {Kind::Primitive, std::string(name), {}, nullptr};
    }
    static TypeRef named(std::string_view name, const TypeDescription& (*describe)()) {
        return {Kind::Named, std::string(name), {}, describe};
    }
    static TypeRef optional(TypeRef of) {
        return {Kind::Optional, "Option", {std::move(of)}, nullptr};
    }
    static TypeRef list(TypeRef of) { return {Kind::List, "List", {std::move(of)}, nullptr}; }
    static TypeRef map(TypeRef key, TypeRef value) {
        return {Kind::Map, "Map", {std::move(key), std::move(value)}, nullptr};
    }
    static TypeRef json() { return {Kind::Json, "JsonValue", {}, nullptr}; }
};

struct FieldDescription {
    std::string name;  // as declared: `pixel_width`
    std::string key;   // in JSON: "pixelWidth"
    TypeRef type;
    std::string doc;
    bool defaulted = false;  // read with a default when missing
    bool omitted = false;    // left out when absent or empty
};

struct VariantDescription {
    std::string name;       // as declared: `ActiveWindow`
    std::string json_name;  // "activeWindow"
    std::string doc;
    std::vector<FieldDescription> fields;  // a tagged variant's fields
    std::optional<TypeRef> content;        // a kind-and-message variant's message
};

struct TypeDescription {
    enum class Shape : std::uint8_t {
        Record,          // an object of fields
        Newtype,         // one unnamed field, written as its value
        Enum,            // a plain enumeration: a union of names
        TaggedEnum,      // objects tagged by `tag`, the variant's fields beside it
        KindAndMessage,  // objects tagged by `tag`, a variant's content under `content`
    };

    std::string name;
    std::string module;
    std::string doc;
    Shape shape = Shape::Record;
    // Names are turned into camelCase in both directions.
    bool camel_case = true;
    std::vector<FieldDescription> fields;
    std::optional<TypeRef> inner;
    std::vector<VariantDescription> variants;
    std::optional<std::string> tag;
    std::optional<std::string> content;
};

// A set of described types, gathered from roots with everything they refer to, in the order of
// first mention.
class Descriptions {
  public:
    void add(const TypeRef& type);
    const std::vector<const TypeDescription*>& types() const { return types_; }
    const TypeDescription* find(std::string_view name) const;

    // The descriptions as JSON: {"generics": [...], "types": [...]}.
    Value to_value() const;

  private:
    std::vector<const TypeDescription*> types_;
    bool uses_list_ = false;
};

Value to_value(const TypeRef& type);
Value to_value(const TypeDescription& type);

}  // namespace pimo_capture_core::json
