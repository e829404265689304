/*
 * Turns one JSON text into a `QuickAccessSnapshot`, or into nothing when a required key cannot be
 * used. The text is first made well-formed UTF-8 and parsed; small helpers then look up each key
 * and check its type. The results are tested together before the record is built, so a caller
 * never receives a half-filled one.
 */
#include "platform-linux/native/src/panels/QuickAccessSnapshot.hpp"

#include <limits>

#include "core/src/json/value.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_native {

namespace {

namespace cj = pimo_capture_core::json;

// Folds a null member into an absent one, so the callers need a single pointer check for both.
const cj::Value* field(const cj::Object& object, std::string_view key) {
    const cj::Value* value = object.find(key);
    return value && !value->is_null() ? value : nullptr;
}

std::optional<std::uint32_t> u32(const cj::Object& object, std::string_view key) {
    const cj::Value* value = field(object, key);
    // The range is tested before the cast, which would otherwise wrap: 4294967296 would come out
    // as id 0.
    if (!value || !value->as_unsigned() ||
        *value->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value->as_unsigned());
}

std::optional<std::string> text(const cj::Object& object, std::string_view key) {
    const cj::Value* value = field(object, key);
    if (!value || !value->as_string())
        return std::nullopt;
    return *value->as_string();
}

std::optional<double> number(const cj::Object& object, std::string_view key) {
    const cj::Value* value = field(object, key);
    return value ? value->as_number() : std::nullopt;
}

}  // namespace

std::optional<QuickAccessSnapshot> decodeQuickAccessSnapshot(std::string_view json) {
    auto parsed = cj::Value::parse(utf8::lossy(json));
    if (!parsed || !parsed->as_object())
        return std::nullopt;
    const cj::Object& object = *parsed->as_object();
    auto id = u32(object, "id");
    auto file = text(object, "file");
    auto preview = text(object, "preview");
    auto message = text(object, "message");
    const cj::Value* editable = field(object, "editable");
    auto display = u32(object, "display");
    const cj::Value* selection = field(object, "selection");
    // These tests ask whether a value of the right type is there, not what it holds: `"editable":
    // false` and an empty `message` both pass. The null check on `editable` and `selection` has to
    // come before their type check.
    if (!id || !file || !preview || !message || !editable || !editable->as_bool() || !display ||
        !selection || !selection->as_object())
        return std::nullopt;
    const cj::Object& area = *selection->as_object();
    auto x = number(area, "x");
    auto y = number(area, "y");
    auto width = number(area, "width");
    auto height = number(area, "height");
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QuickAccessSnapshot{*id,
                               std::move(*file),
                               std::move(*preview),
                               std::move(*message),
                               *editable->as_bool(),
                               *display,
                               {*x, *y, *width, *height}};
}

}  // namespace pimo_capture_native
