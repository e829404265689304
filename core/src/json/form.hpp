// Record mapping: every record, enumeration and tagged enumeration declares its JSON form once, in
// a function `json_form` beside it (found by argument-dependent lookup). From that one declaration
// come the compact and indented writers, the readers from JSON text and from parsed values, and
// the typed description the pages' bindings are made from.
//
// Worked example. In the model header, beside the types (only `core/src/json/fwd.hpp` needed):
//
//     enum class Shape { Circle, Rounded };                  // a plain enumeration
//     enum class Mode { Region, FullScreen };                // tagged although it has no data
//     struct Image { std::optional<std::filesystem::path> saved; };
//     struct Video { std::filesystem::path path; std::uint32_t duration_ms = 0; };
//     struct Media : std::variant<Image, Video> {            // tagged by "kind", with data
//         using variant::variant;
//     };
//     struct Layer {
//         std::uint32_t size = 0;
//         Shape shape = Shape::Circle;
//         std::optional<std::uint16_t> roundness;            // optional: null when absent
//         std::vector<TimeRange> hidden;                     // left out when empty
//         std::string label = "camera";                      // "camera" when missing
//         json::Value extra;                                 // free-form JSON
//         Media media;
//     };
//     void json_form(json::Enum<Shape>& form);
//     void json_form(json::Enum<Mode>& form);
//     void json_form(json::Variant<Media>& form);
//     void json_form(json::Record<Layer>& form);
//
// and in the module's source file (with `core/src/json.hpp`):
//
//     void json_form(json::Enum<Shape>& form) {
//         form.type("Shape", "pimo_capture_core::video_edit::layers");
//         form.variant(Shape::Circle, "Circle");                // written "circle"
//         form.variant(Shape::Rounded, "Rounded").doc("Rounded corners.");
//     }
//     void json_form(json::Enum<Mode>& form) {
//         form.type("Mode", "pimo_capture_core::capture").tagged();  // {"kind":"region"}
//         form.variant(Mode::Region, "Region");
//         form.variant(Mode::FullScreen, "FullScreen");
//     }
//     void json_form(json::Variant<Media>& form) {
//         form.type("Media", "pimo_capture_core::recent");
//         form.alternative<Image>("Image").field("saved", &Image::saved);
//         auto& video = form.alternative<Video>("Video");       // {"kind":"video","path":...}
//         video.field("path", &Video::path);
//         video.field("duration_ms", &Video::duration_ms);     // key "durationMs"
//     }
//     void json_form(json::Record<Layer>& form) {
//         form.type("Layer", "pimo_capture_core::video_edit::layers", "The camera bubble.");
//         form.field("size", &Layer::size).doc("Percentage of the output width.");
//         form.field("shape", &Layer::shape);
//         form.field("roundness", &Layer::roundness).omit_when_absent().default_when_missing();
//         form.field("hidden", &Layer::hidden).omit_when_absent().default_when_missing();
//         form.field("label", &Layer::label).default_when_missing();   // the record's "camera"
//         form.field("extra", &Layer::extra);
//         form.field("media", &Layer::media);
//     }
//
// Then `json::write(layer)`, `json::write(layer, json::Layout::Indented)`,
// `json::read<Layer>(text)`, `json::from_value<Layer>(value)` and, for a command argument,
// `json::read_argument<Layer>(arguments, "layer", "set_layer")` (see core/src/json.hpp).
// A newtype written as its bare value (`DisplayId`) declares `json::Newtype<T>`; an error written
// as {"kind", "message"} declares `json::KindAndMessage<T>`. A type with a form of its own
// specialises `json::Codec<T>` (codec.hpp). Readable types must be default-constructible: a
// reader starts from `T{}`, so a field marked `default_when_missing()` keeps its initialiser.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/json/codec.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::json {

template <typename T>
concept RecordForm = std::is_class_v<T> && requires(Record<T>& form) {
    json_form(form);
};
template <typename T>
concept EnumForm = std::is_enum_v<T> && requires(Enum<T>& form) {
    json_form(form);
};
template <typename T>
concept VariantForm = std::is_class_v<T> && requires(Variant<T>& form) {
    json_form(form);
};
template <typename T>
concept NewtypeForm = std::is_class_v<T> && requires(Newtype<T>& form) {
    json_form(form);
};
template <typename T>
concept KindAndMessageForm = std::is_class_v<T> && requires(KindAndMessage<T>& form) {
    json_form(form);
};

template <typename T>
const TypeDescription& describe();

namespace detail {

// `pixel_width` → "pixelWidth"; `ActiveWindow` → "activeWindow".
std::string camel_case(std::string_view snake_case);
std::string lower_first(std::string_view upper_camel_case);

// ---- records ----

struct FieldAccess {
    virtual ~FieldAccess() = default;
    virtual void write(Writer& w, const void* record) const = 0;
    virtual bool read(Reader& r, Node n, void* record) const = 0;
    virtual bool is_absent(const void* record) const = 0;
    virtual void set_absent(void* record) const = 0;
    virtual void set_default(void* record) const = 0;
    virtual TypeRef type() const = 0;
};

struct FieldEntry {
    std::string name;
    std::string key;
    std::string quoted_key;
    std::string doc;
    bool key_given = false;
    bool optional = false;   // missing reads as absent
    bool defaulted = false;  // missing reads as the default
    bool omitted = false;    // left out when absent or empty
    std::unique_ptr<FieldAccess> access;
};

struct RecordTable {
    std::string name;
    std::string module;
    std::string doc;
    bool keep_names = false;
    std::vector<FieldEntry> fields;
    std::string expecting;         // "struct Rect"
    std::string expecting_length;  // "struct Rect with 4 elements"

    // Derives the keys and error texts; `expecting` names the record in reader errors.
    void finish(std::string expecting_name);
    int find(std::string_view key, std::size_t hint) const;
};

void write_record(Writer& w, const RecordTable& table, const void* record);
void write_members(Writer& w, const RecordTable& table, const void* record);
bool read_record(Reader& r, Node n, const RecordTable& table, void* record);
// Reads the members of an object as the fields, skipping the member `skip_key` (a tag).
bool read_members(Reader& r, Node object, const RecordTable& table, void* record,
                  std::string_view skip_key);
// Reads the elements of an array from `first` on as the fields.
bool read_elements(Reader& r, Node array, std::uint32_t first, const RecordTable& table,
                   void* record);
std::vector<FieldDescription> describe_fields(const RecordTable& table);
TypeDescription describe_record(const RecordTable& table);

template <typename M>
bool is_absent_value(const M& m) {
    if constexpr (requires { m.has_value(); })
        return !m.has_value();
    else if constexpr (requires { m.empty(); })
        return m.empty();
    else
        return false;
}

template <typename T, typename M>
struct MemberAccess final : FieldAccess {
    explicit MemberAccess(M T::*member) : member(member) {}

    const M& get(const void* record) const { return static_cast<const T*>(record)->*member; }
    M& get(void* record) const { return static_cast<T*>(record)->*member; }

    void write(Writer& w, const void* record) const override { Codec<M>::write(w, get(record)); }
    bool read(Reader& r, Node n, void* record) const override {
        return Codec<M>::read(r, n, get(record));
    }
    bool is_absent(const void* record) const override { return is_absent_value(get(record)); }
    void set_absent(void* record) const override {
        if constexpr (is_optional_v<M>)
            get(record).reset();
    }
    void set_default(void* record) const override {
        if (default_value)
            get(record) = *default_value;
    }
    TypeRef type() const override { return Codec<M>::type(); }

    M T::*member;
    std::optional<M> default_value;
};

template <RecordForm T>
const RecordTable& record_table();

// ---- plain and tagged enumerations ----

struct EnumEntry {
    std::int64_t value = 0;
    std::string name;
    std::string json_name;
    std::string quoted_json;
    std::string doc;
    bool json_name_given = false;
};

struct EnumTable {
    std::string name;
    std::string module;
    std::string doc;
    bool tagged = false;
    std::vector<EnumEntry> variants;
    std::string names;      // "one of `a`, `b`, `c`"
    std::string expecting;  // "internally tagged enum Mode"

    void finish();
    const EnumEntry* by_value(std::int64_t value) const;
    const EnumEntry* by_json_name(std::string_view json_name) const;
};

void write_enum(Writer& w, const EnumTable& table, std::int64_t value);
bool read_enum(Reader& r, Node n, const EnumTable& table, std::int64_t& value);
bool read_enum_key(Reader& r, Node key, const EnumTable& table, std::int64_t& value);
TypeDescription describe_enum(const EnumTable& table);

template <EnumForm E>
const EnumTable& enum_table();

// ---- enumerations over std::variant ----

template <typename... Ts>
std::variant<Ts...> variant_base(const std::variant<Ts...>&);
template <typename T>
using VariantBase = decltype(variant_base(std::declval<const T&>()));

template <typename Alt, typename V>
struct AlternativeIndex;
template <typename Alt, typename... Ts>
struct AlternativeIndex<Alt, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<Alt, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
            if (matches[i])
                return i;
        }
        return sizeof...(Ts);
    }();
};

struct AlternativeAccess {
    virtual ~AlternativeAccess() = default;
    virtual const void* get(const void* variant) const = 0;
    virtual void* emplace(void* variant) const = 0;
};

template <typename T, typename Alt>
struct AlternativeAccessOf final : AlternativeAccess {
    using Base = VariantBase<T>;
    const void* get(const void* variant) const override {
        return &std::get<Alt>(static_cast<const Base&>(*static_cast<const T*>(variant)));
    }
    void* emplace(void* variant) const override {
        return &static_cast<Base&>(*static_cast<T*>(variant)).template emplace<Alt>();
    }
};

struct Alternative {
    std::string json_name;
    std::string quoted_json;
    std::size_t index = 0;
    RecordTable fields;  // its name is the variant's name; its doc the variant's doc
    std::unique_ptr<AlternativeAccess> access;
};

struct VariantTable {
    std::string name;
    std::string module;
    std::string doc;
    std::vector<std::unique_ptr<Alternative>> alternatives;  // in declaration order
    std::vector<const Alternative*> by_index;
    std::size_t (*index_of)(const void*) = nullptr;
    std::size_t variant_count = 0;
    std::string names;
    std::string expecting;

    void finish();
    const Alternative* by_json_name(std::string_view json_name) const;
};

void write_variant(Writer& w, const VariantTable& table, const void* variant);
bool read_variant(Reader& r, Node n, const VariantTable& table, void* variant);
TypeDescription describe_variant(const VariantTable& table);

template <VariantForm T>
const VariantTable& variant_table();

// ---- newtypes ----

struct NewtypeTable {
    std::string name;
    std::string module;
    std::string doc;
    std::unique_ptr<FieldAccess> inner;
};

TypeDescription describe_newtype(const NewtypeTable& table);

template <NewtypeForm T>
const NewtypeTable& newtype_table();

// ---- kind and message ----

struct KindGetter {
    virtual ~KindGetter() = default;
    virtual std::int64_t get(const void* value) const = 0;
};

struct MessageAccess {
    virtual ~MessageAccess() = default;
    virtual void write(Writer& w, const void* value) const = 0;
    virtual std::string diagnostic(const void* value) const = 0;
    virtual TypeRef type() const = 0;
};

struct KindEntry {
    std::int64_t value = 0;
    std::string name;
    std::string json_name;
    std::string quoted_json;
    std::string doc;
    std::unique_ptr<MessageAccess> message;
};

struct KindMessageTable {
    std::string name;
    std::string module;
    std::string doc;
    std::unique_ptr<KindGetter> kind;
    std::vector<KindEntry> variants;

    void finish();
    const KindEntry& of(const void* value) const;
};

void write_kind_message(Writer& w, const KindMessageTable& table, const void* value);
std::string diagnose_kind_message(const KindMessageTable& table, const void* value);
TypeDescription describe_kind_message(const KindMessageTable& table);

template <KindAndMessageForm T>
const KindMessageTable& kind_message_table();

}  // namespace detail

// The diagnostic text of a value inside a diagnostic form: text in double quotes with escapes, an
// enumeration value as its variant name, a number as written; anything else as compact JSON.
template <typename M>
std::string diagnostic_text(const M& value);

// ---- the builders that json_form functions fill in ----

namespace detail {

// What every form declares first: the type's name, module path and doc comment.
template <typename Self, typename Table>
class Named {
  public:
    // The type's name (reader errors say "struct {name}"), module path and doc comment.
    Self& type(std::string_view name, std::string_view module, std::string_view doc = {}) {
        table_->name = name;
        table_->module = module;
        table_->doc = doc;
        return static_cast<Self&>(*this);
    }
    Self& doc(std::string_view text) {
        table_->doc = text;
        return static_cast<Self&>(*this);
    }

  protected:
    explicit Named(Table& table) : table_(&table) {}
    Table* table_;
};

}  // namespace detail

template <typename T, typename M>
class Field {
  public:
    Field& doc(std::string_view text) {
        entry().doc = text;
        return *this;
    }
    // A JSON key other than the camelCase of the field name.
    Field& key(std::string_view json_key) {
        entry().key = json_key;
        entry().key_given = true;
        return *this;
    }
    // Missing on reading (also at the end of the array form), the field keeps the value of a
    // freshly made record.
    Field& default_when_missing() {
        entry().defaulted = true;
        return *this;
    }
    // Missing on reading, the field takes `value`.
    Field& default_when_missing(M value) {
        entry().defaulted = true;
        access_->default_value = std::move(value);
        return *this;
    }
    // Not written at all when absent (an optional) or empty (a list, map or text).
    Field& omit_when_absent() {
        entry().omitted = true;
        return *this;
    }

  private:
    friend class Record<T>;
    Field(detail::RecordTable& table, std::size_t index, detail::MemberAccess<T, M>& access)
        : table_(&table), index_(index), access_(&access) {}
    detail::FieldEntry& entry() { return table_->fields[index_]; }

    detail::RecordTable* table_;
    std::size_t index_;
    detail::MemberAccess<T, M>* access_;
};

template <typename T>
class Record : public detail::Named<Record<T>, detail::RecordTable> {
  public:
    explicit Record(detail::RecordTable& table)
        : detail::Named<Record, detail::RecordTable>(table) {}

    // Keys are the field names as they stand, not turned into camelCase.
    Record& keep_field_names() {
        table_->keep_names = true;
        return *this;
    }
    // The next field in declaration order; its key is the camelCase of `name`.
    template <typename M>
    Field<T, M> field(std::string_view name, M T::*member) {
        auto access = std::make_unique<detail::MemberAccess<T, M>>(member);
        auto& raw = *access;
        detail::FieldEntry entry;
        entry.name = name;
        entry.optional = is_optional_v<M>;
        entry.access = std::move(access);
        table_->fields.push_back(std::move(entry));
        return Field<T, M>(*table_, table_->fields.size() - 1, raw);
    }

  private:
    using detail::Named<Record, detail::RecordTable>::table_;
};

template <typename E>
class Enum : public detail::Named<Enum<E>, detail::EnumTable> {
  public:
    class Options {
      public:
        Options& doc(std::string_view text) {
            entry().doc = text;
            return *this;
        }
        // A JSON name other than the camelCase of the variant name ("1d").
        Options& json_name(std::string_view name) {
            entry().json_name = name;
            entry().json_name_given = true;
            return *this;
        }

      private:
        friend class Enum;
        Options(detail::EnumTable& table, std::size_t index) : table_(&table), index_(index) {}
        detail::EnumEntry& entry() { return table_->variants[index_]; }
        detail::EnumTable* table_;
        std::size_t index_;
    };

    explicit Enum(detail::EnumTable& table) : detail::Named<Enum, detail::EnumTable>(table) {}

    // Written as the object {"kind": name} rather than the bare name.
    Enum& tagged() {
        table_->tagged = true;
        return *this;
    }
    // The next variant in declaration order, named as declared (`ActiveWindow`); its JSON name
    // is the camelCase of that name.
    Options variant(E value, std::string_view name) {
        detail::EnumEntry entry;
        entry.value = static_cast<std::int64_t>(std::to_underlying(value));
        entry.name = name;
        table_->variants.push_back(std::move(entry));
        return Options(*table_, table_->variants.size() - 1);
    }

  private:
    using detail::Named<Enum, detail::EnumTable>::table_;
};

template <typename T>
class Variant : public detail::Named<Variant<T>, detail::VariantTable> {
  public:
    explicit Variant(detail::VariantTable& table)
        : detail::Named<Variant, detail::VariantTable>(table) {}

    // The next variant in declaration order, held as the alternative `Alt` of the std::variant
    // that `T` is or derives from. Declare its fields (none for a variant without data) and its
    // doc comment on the builder returned.
    template <typename Alt>
    Record<Alt>& alternative(std::string_view name) {
        using Base = detail::VariantBase<T>;
        constexpr std::size_t index = detail::AlternativeIndex<Alt, Base>::value;
        static_assert(index < std::variant_size_v<Base>, "not an alternative of this variant");
        auto alternative = std::make_unique<detail::Alternative>();
        alternative->index = index;
        alternative->fields.name = name;
        alternative->access = std::make_unique<detail::AlternativeAccessOf<T, Alt>>();
        auto builder = std::make_shared<Record<Alt>>(alternative->fields);
        table_->alternatives.push_back(std::move(alternative));
        table_->variant_count = std::variant_size_v<Base>;
        table_->index_of = [](const void* v) {
            return static_cast<const Base&>(*static_cast<const T*>(v)).index();
        };
        builders_.push_back(builder);
        return *builder;
    }

  private:
    using detail::Named<Variant, detail::VariantTable>::table_;
    std::vector<std::shared_ptr<void>> builders_;
};

template <typename T>
class Newtype : public detail::Named<Newtype<T>, detail::NewtypeTable> {
  public:
    explicit Newtype(detail::NewtypeTable& table)
        : detail::Named<Newtype, detail::NewtypeTable>(table) {}

    // The one field, written and read as the whole value.
    template <typename M>
    Newtype& inner(M T::*member) {
        table_->inner = std::make_unique<detail::MemberAccess<T, M>>(member);
        return *this;
    }

  private:
    using detail::Named<Newtype, detail::NewtypeTable>::table_;
};

template <typename T>
class KindAndMessage : public detail::Named<KindAndMessage<T>, detail::KindMessageTable> {
  public:
    class Options {
      public:
        Options& doc(std::string_view text) {
            entry().doc = text;
            return *this;
        }
        // The variant carries a message: `getter` (a member or a const member function of T)
        // gives it.
        template <typename G>
        Options& message(G getter) {
            entry().message = std::make_unique<Message<G>>(std::move(getter));
            return *this;
        }

      private:
        friend class KindAndMessage;
        template <typename G>
        struct Message final : detail::MessageAccess {
            using M = std::remove_cvref_t<std::invoke_result_t<G, const T&>>;
            explicit Message(G getter) : getter(std::move(getter)) {}
            // The getter may hand out a reference or a value: used at once, never kept.
            void write(Writer& w, const void* value) const override {
                Codec<M>::write(w, std::invoke(getter, *static_cast<const T*>(value)));
            }
            std::string diagnostic(const void* value) const override {
                return diagnostic_text<M>(std::invoke(getter, *static_cast<const T*>(value)));
            }
            TypeRef type() const override { return Codec<M>::type(); }
            G getter;
        };

        Options(detail::KindMessageTable& table, std::size_t index)
            : table_(&table), index_(index) {}
        detail::KindEntry& entry() { return table_->variants[index_]; }
        detail::KindMessageTable* table_;
        std::size_t index_;
    };

    explicit KindAndMessage(detail::KindMessageTable& table)
        : detail::Named<KindAndMessage, detail::KindMessageTable>(table) {}

    // How to tell the kind of a value: a member or const member function returning an enum.
    template <typename G>
    KindAndMessage& kind(G getter) {
        struct Getter final : detail::KindGetter {
            explicit Getter(G g) : g(std::move(g)) {}
            std::int64_t get(const void* value) const override {
                return static_cast<std::int64_t>(
                    std::to_underlying(std::invoke(g, *static_cast<const T*>(value))));
            }
            G g;
        };
        table_->kind = std::make_unique<Getter>(std::move(getter));
        return *this;
    }
    // The next variant in declaration order, named as declared (`InvalidRequest`).
    template <typename K>
    Options variant(K value, std::string_view name) {
        detail::KindEntry entry;
        entry.value = static_cast<std::int64_t>(std::to_underlying(value));
        entry.name = name;
        table_->variants.push_back(std::move(entry));
        return Options(*table_, table_->variants.size() - 1);
    }

  private:
    using detail::Named<KindAndMessage, detail::KindMessageTable>::table_;
};

// ---- the tables, built once from each form ----

namespace detail {

void finish(RecordTable& table);
void finish(EnumTable& table);
void finish(VariantTable& table);
void finish(NewtypeTable& table);
void finish(KindMessageTable& table);

// The table of `T`, filled in by its json_form function the first time it is needed.
template <typename Table, template <typename> class Form, typename T>
const Table& table_of() {
    static const Table table = [] {
        Table t;
        Form<T> form(t);
        json_form(form);
        finish(t);
        return t;
    }();
    return table;
}

template <RecordForm T>
const RecordTable& record_table() {
    return table_of<RecordTable, Record, T>();
}
template <EnumForm E>
const EnumTable& enum_table() {
    return table_of<EnumTable, Enum, E>();
}
template <VariantForm T>
const VariantTable& variant_table() {
    return table_of<VariantTable, Variant, T>();
}
template <NewtypeForm T>
const NewtypeTable& newtype_table() {
    return table_of<NewtypeTable, Newtype, T>();
}
template <KindAndMessageForm T>
const KindMessageTable& kind_message_table() {
    return table_of<KindMessageTable, KindAndMessage, T>();
}

}  // namespace detail

// ---- codecs of the declared forms ----

template <typename T>
requires RecordForm<T>
struct Codec<T> {
    static void write(Writer& w, const T& value) {
        detail::write_record(w, detail::record_table<T>(), &value);
    }
    static bool read(Reader& r, Node n, T& out) {
        return detail::read_record(r, n, detail::record_table<T>(), &out);
    }
    static TypeRef type() { return TypeRef::named(detail::record_table<T>().name, &describe<T>); }
};

template <typename E>
requires EnumForm<E>
struct Codec<E> {
    static void write(Writer& w, E value) {
        detail::write_enum(w, detail::enum_table<E>(), std::to_underlying(value));
    }
    static bool read(Reader& r, Node n, E& out) {
        std::int64_t value = 0;
        if (!detail::read_enum(r, n, detail::enum_table<E>(), value))
            return false;
        out = static_cast<E>(value);
        return true;
    }
    static TypeRef type() { return TypeRef::named(detail::enum_table<E>().name, &describe<E>); }
    // As a map key: the plain JSON name.
    static void write_key(Writer& w, E value) {
        const detail::EnumEntry* entry =
            detail::enum_table<E>().by_value(std::to_underlying(value));
        w.quoted_key(entry ? std::string_view(entry->quoted_json) : std::string_view("\"\""));
    }
    static bool read_key(Reader& r, Node key, E& out) {
        std::int64_t value = 0;
        if (!detail::read_enum_key(r, key, detail::enum_table<E>(), value))
            return false;
        out = static_cast<E>(value);
        return true;
    }
};

template <typename T>
requires VariantForm<T>
struct Codec<T> {
    static void write(Writer& w, const T& value) {
        detail::write_variant(w, detail::variant_table<T>(), &value);
    }
    static bool read(Reader& r, Node n, T& out) {
        return detail::read_variant(r, n, detail::variant_table<T>(), &out);
    }
    static TypeRef type() { return TypeRef::named(detail::variant_table<T>().name, &describe<T>); }
};

template <typename T>
requires NewtypeForm<T>
struct Codec<T> {
    static void write(Writer& w, const T& value) {
        detail::newtype_table<T>().inner->write(w, &value);
    }
    static bool read(Reader& r, Node n, T& out) {
        return detail::newtype_table<T>().inner->read(r, n, &out);
    }
    static TypeRef type() { return TypeRef::named(detail::newtype_table<T>().name, &describe<T>); }
};

// Written only: the pages receive these, nothing reads them back.
template <typename T>
requires KindAndMessageForm<T>
struct Codec<T> {
    static void write(Writer& w, const T& value) {
        detail::write_kind_message(w, detail::kind_message_table<T>(), &value);
    }
    static TypeRef type() {
        return TypeRef::named(detail::kind_message_table<T>().name, &describe<T>);
    }
};

template <typename T>
const TypeDescription& describe() {
    static const TypeDescription description = [] {
        if constexpr (RecordForm<T>)
            return detail::describe_record(detail::record_table<T>());
        else if constexpr (EnumForm<T>)
            return detail::describe_enum(detail::enum_table<T>());
        else if constexpr (VariantForm<T>)
            return detail::describe_variant(detail::variant_table<T>());
        else if constexpr (NewtypeForm<T>)
            return detail::describe_newtype(detail::newtype_table<T>());
        else
            return detail::describe_kind_message(detail::kind_message_table<T>());
    }();
    return description;
}

std::string diagnostic_quoted(std::string_view text);

template <typename M>
std::string diagnostic_text(const M& value) {
    if constexpr (std::is_same_v<M, std::string>) {
        return diagnostic_quoted(value);
    } else if constexpr (EnumForm<M>) {
        const auto* entry = detail::enum_table<M>().by_value(std::to_underlying(value));
        return entry ? entry->name : std::string("?");
    } else {
        std::string text;
        Writer w(text);
        Codec<M>::write(w, value);
        return text;
    }
}

}  // namespace pimo_capture_core::json
