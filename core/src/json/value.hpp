// The free-form JSON value: what the system holds where a record carries arbitrary JSON. Objects
// keep each key once, in ascending byte order (a key given twice keeps its last value); arrays
// keep their order; integers stay integers and fractions are doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/src/json/errors.hpp"

namespace pimo_capture_core::json {

// The kinds a JSON value can have. `Unsigned` holds the integers from 0 upwards, `Signed` only the
// negative ones; an integer beyond 64 bits and every number with a fraction or exponent is `Float`.
enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class Value;
struct Member;

// The members of an object, kept sorted by key.
class Object {
  public:
    using const_iterator = std::vector<Member>::const_iterator;

    // Defined once `Member` is complete.
    Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // Sorts the members by key; of a key given more than once the last is kept.
    static Object from_unsorted(std::vector<Member> members);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets `key` to `value`, replacing what it held.
    Value& insert_or_assign(std::string key, Value value);
    bool erase(std::string_view key);

    bool operator==(const Object& other) const;

  private:
    std::vector<Member>::iterator lower_bound(std::string_view key);
    std::vector<Member> members_;
};

class Value {
  public:
    using Array = std::vector<Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                data_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        data_ = static_cast<std::uint64_t>(i);
    }
    // A double that is NaN or infinite becomes null.
    Value(double d);
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}

    // Parses JSON text; nesting deeper than 127 arrays and objects fails.
    static std::expected<Value, ReadError> parse(std::string_view text);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_number() const {
        return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
    }

    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&data_); }
    const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&data_); }
    const double* as_float() const { return std::get_if<double>(&data_); }
    // Any number as a double.
    std::optional<double> as_number() const;
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }

    // The member `key` of an object; null for a missing key or a value that is no object.
    const Value* find(std::string_view key) const;

    bool operator==(const Value&) const = default;

  private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        data_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;

inline std::size_t Object::size() const {
    return members_.size();
}
inline bool Object::empty() const {
    return members_.empty();
}
inline Object::const_iterator Object::begin() const {
    return members_.begin();
}
inline Object::const_iterator Object::end() const {
    return members_.end();
}

}  // namespace pimo_capture_core::json
