/*
 * Carries out the JSON forms: it completes the tables that json_form functions fill in, then
 * writes, reads and describes values by walking those tables. Values arrive as void pointers, and
 * the access objects stored in the tables turn them back into typed members. The finish step of a
 * table has to run before the other functions use it, because it derives the keys, quoted names
 * and error texts they rely on. Readers stop at the first fault and return false, which can leave
 * the target partly filled. A form that contradicts itself ends the process instead.
 */
#include "core/src/json/form.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/src/error.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_core::json {

namespace {

constexpr std::string_view kTag = "kind";
// Has to stay kTag in quotes: writers emit this spelling while readers compare with kTag, so
// changing one alone would break reading back what was written.
constexpr std::string_view kQuotedTag = "\"kind\"";

std::string quote_json(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

// A form that contradicts itself is a fault of the program, found the first time it is used.
[[noreturn]] void bad_form(std::string_view type, std::string_view problem) {
    log::error("pimo_capture_core::json", "JSON form of {}: {}", type, problem);
    std::abort();
}

// Which declared fields a reader has met; inline for the usual record of up to 64 fields.
class SeenFields {
  public:
    explicit SeenFields(std::size_t count) {
        // An empty more_ is what marks the inline mode, so it is sized only when the mask is too
        // small. With 64 fields the highest shift is 63, still within the mask; a shift by 64
        // would be undefined.
        if (count > 64)
            more_.resize(count);
    }
    bool test(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i] != 0; }
    void set(std::size_t i) {
        if (more_.empty())
            bits_ |= std::uint64_t{1} << i;
        else
            more_[i] = 1;
    }

  private:
    std::uint64_t bits_ = 0;
    std::vector<char> more_;
};

struct Tag {
    Node node;        // the tag's value, a string
    bool from_array;  // the value was the array form, the tag its first element
};

// Finds the tag of a tagged value: the member "kind" of an object, or the first element of an
// array.
bool find_tag(Reader& r, Node n, std::string_view expecting, Tag& tag) {
    if (n.kind() == Kind::Object) {
        bool found = false;
        for (MemberNode member : n.members()) {
            if (member.key.string() != kTag)
                continue;
            // In JSON text a second tag is an error. From a parsed value the loop carries on and
            // the last one wins.
            if (found && r.from_text())
                return r.duplicate_field(member.key, kTag);
            found = true;
            tag.node = member.value;
        }
        if (!found)
            return r.missing_field(n, kTag);
        tag.from_array = false;
    } else if (n.kind() == Kind::Array) {
        // Checked before the first element is dereferenced below.
        if (n.size() == 0)
            return r.invalid_length(n, 0, expecting);
        tag.node = *n.elements().begin();
        tag.from_array = true;
    } else {
        return r.invalid_type(n, expecting);
    }
    // Callers take the tag's string without looking at its kind, so that is settled here for both
    // the object and the array form.
    if (tag.node.kind() != Kind::String)
        return r.invalid_type(tag.node, "variant identifier");
    return true;
}

std::vector<std::string> json_names_of(const auto& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.json_name);
    return names;
}

}  // namespace

namespace detail {

std::string camel_case(std::string_view snake_case) {
    std::string out;
    bool upper = false;
    for (char c : snake_case) {
        if (c == '_') {
            // An underscore asks for a capital only once something has been output, so "_id" gives
            // "id", while "duration_ms" gives "durationMs".
            upper = !out.empty();
            continue;
        }
        // Only ASCII letters change. A digit uses up the pending capital: "size_2d" becomes
        // "size2d".
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

// Changes the first letter alone, so "FullScreen" gives "fullScreen" but "URLKind" gives
// "uRLKind".
std::string lower_first(std::string_view upper_camel_case) {
    std::string out(upper_camel_case);
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
        out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

// ---- records ----

void RecordTable::finish(std::string expecting_name) {
    for (FieldEntry& f : fields) {
        // A key set through the builder wins over both naming styles.
        if (!f.key_given)
            f.key = keep_names ? f.name : camel_case(f.name);
        f.quoted_key = quote_json(f.key);
    }
    // Compares the derived keys, not the field names: "a_b" and "aB" both end up as "aB". Since
    // find returns the first match, a second field with the same key could not be reached by
    // reading an object.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (fields[i].key == fields[j].key)
                bad_form(name, fmt::format("the key \"{}\" is declared twice", fields[i].key));
        }
    }
    expecting = std::move(expecting_name);
    // Built from the member just assigned, so the order of these two statements matters. One field
    // gives "with 1 element", none gives "with 0 elements".
    expecting_length = fmt::format("{} with {} element{}", expecting, fields.size(),
                                   fields.size() == 1 ? "" : "s");
}

int RecordTable::find(std::string_view key, std::size_t hint) const {
    // The hint is the index after the last matched field, so input in declaration order matches on
    // the first comparison. After the last field it equals fields.size(), hence the bound check;
    // any other order falls back to the linear search.
    if (hint < fields.size() && fields[hint].key == key)
        return static_cast<int>(hint);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key)
            return static_cast<int>(i);
    }
    return -1;
}

// Writes no braces, so that write_variant can put the tag and the fields into one object.
void write_members(Writer& w, const RecordTable& table, const void* record) {
    for (const FieldEntry& f : table.fields) {
        // Absence counts only for fields marked as omitted; an empty optional without that mark
        // still goes to its codec.
        if (f.omitted && f.access->is_absent(record))
            continue;
        w.quoted_key(f.quoted_key);
        f.access->write(w, record);
    }
}

void write_record(Writer& w, const RecordTable& table, const void* record) {
    w.begin_object();
    write_members(w, table, record);
    w.end_object();
}

void finish(RecordTable& table) {
    table.finish("struct " + table.name);
}

bool read_members(Reader& r, Node object, const RecordTable& table, void* record,
                  std::string_view skip_key) {
    SeenFields seen(table.fields.size());
    std::size_t hint = 0;
    for (MemberNode member : object.members()) {
        const std::string_view key = member.key.string();
        // The caller has already read the tag. An empty skip_key skips nothing, so a plain record
        // may have a field of its own called "kind".
        if (!skip_key.empty() && key == skip_key)
            continue;
        const int i = table.find(key, hint);
        // Unknown keys are ignored, even when repeated.
        if (i < 0)
            continue;
        const FieldEntry& field = table.fields[i];
        // Unlike a repeated tag in find_tag, a repeated field is refused for parsed values as well
        // as for text.
        if (seen.test(i))
            return r.duplicate_field(member.key, field.key);
        seen.set(i);
        if (!field.access->read(r, member.value, record))
            return false;
        hint = static_cast<std::size_t>(i) + 1;
    }
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (seen.test(i))
            continue;
        const FieldEntry& field = table.fields[i];
        // The default is tested before the optional case, so an optional field marked with a
        // default is not emptied. Without an explicit default value, set_default changes nothing
        // and the field keeps what the record already held.
        if (field.defaulted)
            field.access->set_default(record);
        else if (field.optional)
            field.access->set_absent(record);
        else
            return r.missing_field(object, field.key);
    }
    return true;
}

bool read_elements(Reader& r, Node array, std::uint32_t first, const RecordTable& table,
                   void* record) {
    // Unsigned, so the array must hold at least `first` elements. read_variant passes 1 only after
    // find_tag has seen a first element.
    const std::uint32_t available = array.size() - first;
    auto element = array.elements().begin();
    for (std::uint32_t i = 0; i < first; ++i)
        ++element;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const FieldEntry& field = table.fields[i];
        if (i < available) {
            if (!field.access->read(r, *element, record))
                return false;
            // Advanced only past elements that were read, which the check for surplus elements
            // below depends on.
            ++element;
        } else if (field.defaulted) {
            field.access->set_default(record);
        } else {
            // Being optional is not enough in the array form: a field beyond the end needs a
            // default, otherwise the length is wrong. In the object form the same field would read
            // as absent.
            return r.invalid_length(array, available, table.expecting_length);
        }
    }
    // By now the iterator stands on the first surplus element. With first = 1, two fields and
    // [tag, a, b, c], available is 3 and the iterator points at c.
    if (available > table.fields.size()) {
        if (r.from_text())
            return r.syntax("trailing characters", (*element).begin_offset() + 1);
        return r.invalid_length(array, available, "fewer elements in array");
    }
    return true;
}

bool read_record(Reader& r, Node n, const RecordTable& table, void* record) {
    if (n.kind() != Kind::Object && n.kind() != Kind::Array)
        return r.invalid_type(n, table.expecting);
    if (!r.enter(n))
        return false;
    const bool ok = n.kind() == Kind::Object ? read_members(r, n, table, record, {})
                                             : read_elements(r, n, 0, table, record);
    // Balances enter() after success; a failed read passes false up without leaving.
    if (ok)
        r.leave();
    return ok;
}

std::vector<FieldDescription> describe_fields(const RecordTable& table) {
    std::vector<FieldDescription> fields;
    for (const FieldEntry& f : table.fields)
        fields.push_back({f.name, f.key, f.access->type(), f.doc, f.defaulted, f.omitted});
    return fields;
}

// The table types have no common base, so a template copies the head they share.
template <typename Table>
TypeDescription described(const Table& table, TypeDescription::Shape shape) {
    TypeDescription d;
    d.name = table.name;
    d.module = table.module;
    d.doc = table.doc;
    d.shape = shape;
    return d;
}

TypeDescription describe_record(const RecordTable& table) {
    TypeDescription d = described(table, TypeDescription::Shape::Record);
    d.camel_case = !table.keep_names;
    d.fields = describe_fields(table);
    return d;
}

// ---- enumerations ----

void finish(EnumTable& table) {
    table.finish();
}

void EnumTable::finish() {
    for (EnumEntry& e : variants) {
        if (!e.json_name_given)
            e.json_name = lower_first(e.name);
        e.quoted_json = quote_json(e.json_name);
    }
    // Has to follow the loop, which fills in the JSON names listed here.
    names = expected_names(json_names_of(variants));
    expecting = "internally tagged enum " + name;
}

const EnumEntry* EnumTable::by_value(std::int64_t value) const {
    for (const EnumEntry& e : variants) {
        if (e.value == value)
            return &e;
    }
    return nullptr;
}

const EnumEntry* EnumTable::by_json_name(std::string_view json_name) const {
    for (const EnumEntry& e : variants) {
        if (e.json_name == json_name)
            return &e;
    }
    return nullptr;
}

void write_enum(Writer& w, const EnumTable& table, std::int64_t value) {
    const EnumEntry* entry = table.by_value(value);
    // A value outside the declared variants, such as one cast from an arbitrary integer, is a
    // fault of the program and ends it.
    if (!entry)
        bad_form(table.name, fmt::format("the value {} has no variant", value));
    if (!table.tagged) {
        w.raw(entry->quoted_json);
        return;
    }
    w.begin_object();
    w.quoted_key(kQuotedTag);
    w.raw(entry->quoted_json);
    w.end_object();
}

namespace {

// Expects a string node. The value is assigned only when the name is known, so a failed read
// leaves it as it was.
bool name_variant(Reader& r, Node name_node, const EnumTable& table, std::int64_t& value) {
    const EnumEntry* entry = table.by_json_name(name_node.string());
    if (!entry)
        return r.unknown_variant(name_node, name_node.string(), table.names);
    value = entry->value;
    return true;
}

}  // namespace

bool read_enum_key(Reader& r, Node key, const EnumTable& table, std::int64_t& value) {
    return name_variant(r, key, table, value);
}

bool read_enum(Reader& r, Node n, const EnumTable& table, std::int64_t& value) {
    if (table.tagged) {
        // Only the tag matters here: {"kind":"region","x":1} reads the same as {"kind":"region"},
        // and further array elements are ignored too.
        Tag tag;
        if (!find_tag(r, n, table.expecting, tag))
            return false;
        return name_variant(r, tag.node, table, value);
    }
    switch (n.kind()) {
        case Kind::String:
            return name_variant(r, n, table, value);
        case Kind::Object: {
            // An untagged variant may also come as an object, so {"circle":null} reads like
            // "circle". Exactly one member is required, which also makes the dereference below
            // valid.
            if (n.size() != 1)
                return r.invalid_value(n, "map with a single key");
            const MemberNode member = *n.members().begin();
            if (!name_variant(r, member.key, table, value))
                return false;
            if (member.value.kind() != Kind::Null)
                return r.invalid_type(member.value, "null");
            return true;
        }
        default:
            if (r.from_text())
                return r.syntax("expected value", n.begin_offset() + 1);
            return r.invalid_type(n, "string or map");
    }
}

TypeDescription describe_enum(const EnumTable& table) {
    TypeDescription d = described(
        table, table.tagged ? TypeDescription::Shape::TaggedEnum : TypeDescription::Shape::Enum);
    if (table.tagged)
        d.tag = std::string(kTag);
    for (const EnumEntry& e : table.variants)
        d.variants.push_back({e.name, e.json_name, e.doc, {}, std::nullopt});
    return d;
}

// ---- enumerations over std::variant ----

void finish(VariantTable& table) {
    table.finish();
}

void VariantTable::finish() {
    // One slot for each alternative of the std::variant, null until a declaration claims it.
    by_index.assign(variant_count, nullptr);
    std::vector<std::string> json_names;
    for (auto& alternative : alternatives) {
        RecordTable& fields = alternative->fields;
        alternative->json_name = lower_first(fields.name);
        alternative->quoted_json = quote_json(alternative->json_name);
        json_names.push_back(alternative->json_name);
        if (by_index[alternative->index])
            bad_form(name, "an alternative is declared twice");
        // Points at the heap object owned by `alternatives`, so it stays valid when the table
        // itself is moved on its way out of table_of.
        by_index[alternative->index] = alternative.get();
        const std::string variant_name = fields.name;
        fields.finish(fmt::format("struct variant {}::{}", name, variant_name));
    }
    // Every slot must be filled, because write_variant looks up the held alternative and
    // dereferences it without a null check.
    for (const Alternative* alternative : by_index) {
        if (!alternative)
            bad_form(name, "an alternative is not declared");
    }
    names = expected_names(json_names);
    expecting = "internally tagged enum " + name;
}

const Alternative* VariantTable::by_json_name(std::string_view json_name) const {
    for (const auto& alternative : alternatives) {
        if (alternative->json_name == json_name)
            return alternative.get();
    }
    return nullptr;
}

void write_variant(Writer& w, const VariantTable& table, const void* variant) {
    const Alternative& alternative = *table.by_index[table.index_of(variant)];
    const void* value = alternative.access->get(variant);
    w.begin_object();
    w.quoted_key(kQuotedTag);
    w.raw(alternative.quoted_json);
    write_members(w, alternative.fields, value);
    w.end_object();
}

bool read_variant(Reader& r, Node n, const VariantTable& table, void* variant) {
    Tag tag;
    // The tag is looked up ahead of the fields, so "kind" may stand anywhere in the object.
    if (!find_tag(r, n, table.expecting, tag))
        return false;
    const Alternative* alternative = table.by_json_name(tag.node.string());
    if (!alternative)
        return r.unknown_variant(tag.node, tag.node.string(), table.names);
    if (!r.enter(n))
        return false;
    // Replaces whatever the variant held with a fresh alternative, even if reading its fields then
    // fails. Defaulted fields without a value of their own keep the initialisers of that
    // alternative.
    void* value = alternative->access->emplace(variant);
    // Both paths step over the tag: the array form starts at element 1, the object form skips the
    // "kind" member.
    const bool ok = tag.from_array ? read_elements(r, n, 1, alternative->fields, value)
                                   : read_members(r, n, alternative->fields, value, kTag);
    if (ok)
        r.leave();
    return ok;
}

TypeDescription describe_variant(const VariantTable& table) {
    TypeDescription d = described(table, TypeDescription::Shape::TaggedEnum);
    d.tag = std::string(kTag);
    for (const auto& alternative : table.alternatives) {
        d.variants.push_back({alternative->fields.name, alternative->json_name,
                              alternative->fields.doc, describe_fields(alternative->fields),
                              std::nullopt});
    }
    return d;
}

// ---- newtypes ----

void finish(NewtypeTable& table) {
    // The newtype codec and describe_newtype use `inner` without a null check, so its absence is
    // caught here.
    if (!table.inner)
        bad_form(table.name, "no inner field is declared");
}

TypeDescription describe_newtype(const NewtypeTable& table) {
    TypeDescription d = described(table, TypeDescription::Shape::Newtype);
    d.inner = table.inner->type();
    return d;
}

// ---- kind and message ----

void finish(KindMessageTable& table) {
    table.finish();
}

void KindMessageTable::finish() {
    if (!kind)
        bad_form(name, "no kind is declared");
    for (KindEntry& e : variants) {
        // These variants have no way to set another JSON name, so it is derived from the declared
        // name in each case.
        e.json_name = lower_first(e.name);
        e.quoted_json = quote_json(e.json_name);
    }
}

const KindEntry& KindMessageTable::of(const void* value) const {
    const std::int64_t k = kind->get(value);
    for (const KindEntry& e : variants) {
        if (e.value == k)
            return e;
    }
    // Does not return, which is why no value follows it.
    bad_form(name, fmt::format("the kind {} has no variant", k));
}

void write_kind_message(Writer& w, const KindMessageTable& table, const void* value) {
    const KindEntry& entry = table.of(value);
    w.begin_object();
    w.quoted_key(kQuotedTag);
    w.raw(entry.quoted_json);
    // A variant without a message is written as its tag alone, such as {"kind":"notFound"}, with
    // no "message" key rather than a null one.
    if (entry.message) {
        w.quoted_key("\"message\"");
        entry.message->write(w, value);
    }
    w.end_object();
}

std::string diagnose_kind_message(const KindMessageTable& table, const void* value) {
    const KindEntry& entry = table.of(value);
    if (!entry.message)
        return entry.name;
    // Uses the declared name, not the JSON name, and text messages come quoted:
    // InvalidRequest("bad id").
    return fmt::format("{}({})", entry.name, entry.message->diagnostic(value));
}

TypeDescription describe_kind_message(const KindMessageTable& table) {
    TypeDescription d = described(table, TypeDescription::Shape::KindAndMessage);
    d.tag = std::string(kTag);
    d.content = "message";
    for (const KindEntry& e : table.variants) {
        // The content type stays unset for a variant without a message, matching the key that
        // write_kind_message leaves out.
        VariantDescription v{e.name, e.json_name, e.doc, {}, std::nullopt};
        if (e.message)
            v.content = e.message->type();
        d.variants.push_back(std::move(v));
    }
    return d;
}

}  // namespace detail

// The template diagnostic_text in the header calls this for std::string values.
std::string diagnostic_quoted(std::string_view text) {
    return error::debug_quoted(text);
}

}  // namespace pimo_capture_core::json
