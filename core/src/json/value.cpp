/*
 * Keeps an object's members in a vector sorted by key, so lookups, inserts and erasures find their
 * place by binary search. Bulk building sorts an index first, and the single-key methods go
 * through lower_bound and preserve the order. Comparing two objects member by member therefore
 * ignores the order in which keys were given.
 */
#include "core/src/json/value.hpp"

#include <algorithm>
#include <cmath>

namespace pimo_capture_core::json {

Object Object::from_unsorted(std::vector<Member> members) {
    // Sorted by key, and for one key by position, so that the last occurrence comes last.
    std::vector<std::uint32_t> order(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = members[a].key.compare(members[b].key);
        return c < 0 || (c == 0 && a < b);
    });
    Object object;
    object.members_.reserve(members.size());
    for (std::uint32_t i : order) {
        Member& member = members[i];
        // Equal keys are neighbours here, so overwriting leaves the last value: b=1, a=2, b=3
        // becomes a=2, b=3.
        if (!object.members_.empty() && object.members_.back().key == member.key)
            object.members_.back().value = std::move(member.value);
        else
            object.members_.push_back(std::move(member));
    }
    return object;
}

std::vector<Member>::iterator Object::lower_bound(std::string_view key) {
    return std::lower_bound(members_.begin(), members_.end(), key,
                            [](const Member& m, std::string_view k) { return m.key < k; });
}

const Value* Object::find(std::string_view key) const {
    // The non-const overload only searches, so casting const away changes nothing.
    return const_cast<Object*>(this)->find(key);
}

Value* Object::find(std::string_view key) {
    auto it = lower_bound(key);
    return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    auto it = lower_bound(key);
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    // Inserting at the lower bound keeps the order. It shifts later members and may reallocate, so
    // pointers from earlier finds must not be kept.
    return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
    auto it = lower_bound(key);
    if (it == members_.end() || it->key != key)
        return false;
    members_.erase(it);
    return true;
}

bool Object::operator==(const Object& other) const {
    return members_ == other.members_;
}

Value::Value(double d) {
    // Otherwise the variant keeps its default first alternative, which is null.
    if (std::isfinite(d))
        data_ = d;
}

std::optional<double> Value::as_number() const {
    switch (kind()) {
        case Kind::Unsigned:
            // Integers above 2^53 may be rounded here.
            return static_cast<double>(*as_unsigned());
        case Kind::Signed:
            return static_cast<double>(*as_signed());
        case Kind::Float:
            return *as_float();
        default:
            return std::nullopt;
    }
}

const Value* Value::find(std::string_view key) const {
    const Object* object = as_object();
    return object ? object->find(key) : nullptr;
}

}  // namespace pimo_capture_core::json
