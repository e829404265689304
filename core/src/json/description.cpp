/*
 * Gathers the type descriptions reachable from root types and turns them into JSON values.
 * `Descriptions::add` walks a reference depth first, notes whether a list occurs and records named
 * types by pointer; `Descriptions::to_value` writes what has been gathered so far, so the roots
 * must be added before it is called. The free `to_value` overloads do the writing for single types
 * and references. A reference to a named type is written by kind and name, without its
 * description, so types that refer to each other still give finite JSON.
 */
#include "core/src/json/description.hpp"

#include <algorithm>

namespace pimo_capture_core::json {

namespace {

std::string_view shape_name(TypeDescription::Shape shape) {
    switch (shape) {
        case TypeDescription::Shape::Record:
            return "record";
        case TypeDescription::Shape::Newtype:
            return "newtype";
        case TypeDescription::Shape::Enum:
            return "enum";
        case TypeDescription::Shape::TaggedEnum:
            return "taggedEnum";
        case TypeDescription::Shape::KindAndMessage:
            return "kindAndMessage";
    }
    return "record";
}

std::string_view ref_kind_name(TypeRef::Kind kind) {
    switch (kind) {
        case TypeRef::Kind::Primitive:
            return "primitive";
        case TypeRef::Kind::Named:
            return "named";
        case TypeRef::Kind::Optional:
            return "optional";
        case TypeRef::Kind::List:
            // The one kind written under a different word: the reference's name and its argument
            // tell which generic type is meant.
            return "generic";
        case TypeRef::Kind::Map:
            return "map";
        case TypeRef::Kind::Json:
            return "json";
    }
    return "primitive";
}

Value fields_value(const std::vector<FieldDescription>& fields) {
    Value::Array out;
    for (const FieldDescription& f : fields) {
        Object o;
        o.insert_or_assign("name", f.name);
        o.insert_or_assign("key", f.key);
        o.insert_or_assign("type", to_value(f.type));
        o.insert_or_assign("doc", f.doc);
        o.insert_or_assign("defaulted", f.defaulted);
        o.insert_or_assign("omittedWhenAbsent", f.omitted);
        out.push_back(Value(std::move(o)));
    }
    return Value(std::move(out));
}

}  // namespace

Value to_value(const TypeRef& type) {
    Object o;
    o.insert_or_assign("kind", ref_kind_name(type.kind));
    o.insert_or_assign("name", type.name);
    if (!type.arguments.empty()) {
        Value::Array arguments;
        for (const TypeRef& argument : type.arguments)
            arguments.push_back(to_value(argument));
        o.insert_or_assign("arguments", Value(std::move(arguments)));
    }
    return Value(std::move(o));
}

Value to_value(const TypeDescription& type) {
    Object o;
    o.insert_or_assign("name", type.name);
    o.insert_or_assign("module", type.module);
    o.insert_or_assign("doc", type.doc);
    o.insert_or_assign("shape", shape_name(type.shape));
    o.insert_or_assign("camelCase", type.camel_case);
    if (type.shape == TypeDescription::Shape::Record)
        o.insert_or_assign("fields", fields_value(type.fields));
    if (type.inner)
        o.insert_or_assign("inner", to_value(*type.inner));
    // A plain enumeration gets a "variants" array even when it has none; other shapes get one only
    // when variants exist.
    if (!type.variants.empty() || type.shape == TypeDescription::Shape::Enum) {
        Value::Array variants;
        for (const VariantDescription& v : type.variants) {
            Object vo;
            vo.insert_or_assign("name", v.name);
            vo.insert_or_assign("jsonName", v.json_name);
            vo.insert_or_assign("doc", v.doc);
            // A tagged variant without fields still gets an empty "fields" array; under other
            // shapes the key is left out.
            if (type.shape == TypeDescription::Shape::TaggedEnum)
                vo.insert_or_assign("fields", fields_value(v.fields));
            if (v.content)
                vo.insert_or_assign("content", to_value(*v.content));
            variants.push_back(Value(std::move(vo)));
        }
        o.insert_or_assign("variants", Value(std::move(variants)));
    }
    if (type.tag)
        o.insert_or_assign("tag", *type.tag);
    if (type.content)
        o.insert_or_assign("content", *type.content);
    return Value(std::move(o));
}

void Descriptions::add(const TypeRef& type) {
    if (type.kind == TypeRef::Kind::List)
        uses_list_ = true;
    // Walked before the test for a named type, since an optional, list or map reaches named types
    // only through its arguments. An optional list of a named type takes two nested calls to get
    // there.
    for (const TypeRef& argument : type.arguments)
        add(argument);
    if (type.kind != TypeRef::Kind::Named || !type.describe)
        return;
    const TypeDescription& description = type.describe();
    // Types are told apart by the address of their description, not by name, so `describe` must
    // return the same object on each call, and that object must outlive this set, which keeps the
    // bare pointer.
    if (std::find(types_.begin(), types_.end(), &description) != types_.end())
        return;
    // Recorded before its fields are walked, so that a type referring back to itself is found by
    // the search above and the recursion ends.
    types_.push_back(&description);
    for (const FieldDescription& f : description.fields)
        add(f.type);
    if (description.inner)
        add(*description.inner);
    for (const VariantDescription& v : description.variants) {
        for (const FieldDescription& f : v.fields)
            add(f.type);
        if (v.content)
            add(*v.content);
    }
}

// Gives null when no gathered type has the name; if two share it, the first one gathered wins.
const TypeDescription* Descriptions::find(std::string_view name) const {
    for (const TypeDescription* type : types_) {
        if (type->name == name)
            return type;
    }
    return nullptr;
}

Value Descriptions::to_value() const {
    Value::Array generics;
    if (uses_list_) {
        Object list;
        list.insert_or_assign("name", "List");
        list.insert_or_assign("parameters", Value(Value::Array{Value("T")}));
        generics.push_back(Value(std::move(list)));
    }
    Value::Array types;
    // The `json::` qualifier is needed because the member `to_value` hides the free overloads
    // here.
    for (const TypeDescription* type : types_)
        types.push_back(json::to_value(*type));
    Object o;
    o.insert_or_assign("generics", Value(std::move(generics)));
    o.insert_or_assign("types", Value(std::move(types)));
    return Value(std::move(o));
}

}  // namespace pimo_capture_core::json
