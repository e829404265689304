/*
 * Turns a segment's input events into the bytes of a chunk file and back. Both directions go
 * through the two json_form overloads at the end, which fix the keys of an event and the spellings
 * of its kind, so a change there alters what is written and what can be read back. Each direction
 * returns the whole list or an error, not a part of it.
 */
#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"

#include <cmath>

#include "core/src/json.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

namespace {

constexpr std::string_view kModule = "pimo_capture_native";

// Our writer prints a non-finite number as null: the encode must fail before that.
bool isFinite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

}  // namespace

std::expected<std::string, RecordingError> encodeRecordedEvents(
    const std::vector<RecordedInputEvent>& events) {
    // An absent x, y or scale passes; one NaN or infinity in any event refuses the whole chunk
    // before any text is made.
    for (const RecordedInputEvent& event : events) {
        if (!isFinite(event.x) || !isFinite(event.y) || !isFinite(event.scale))
            return std::unexpected(
                RecordingError("Unable to encode a non-finite number of an input event in JSON"));
    }
    auto text = cj::write(events, cj::Layout::Compact, {.escape_solidus = true});
    if (!text)
        return std::unexpected(RecordingError(std::string(text.error().text())));
    return std::move(*text);
}

std::expected<std::vector<RecordedInputEvent>, RecordingError> decodeRecordedEvents(
    std::string_view bytes) {
    auto events = cj::read<std::vector<RecordedInputEvent>>(bytes);
    if (!events)
        return std::unexpected(RecordingError(events.error().text()));
    return std::move(*events);
}

void json_form(cj::Enum<RecordedInputEvent::Kind>& form) {
    using K = RecordedInputEvent::Kind;
    form.type("RecordedInputEventKind", kModule);
    // These strings are stored in chunk files, so changing one changes the format for files
    // already written.
    form.variant(K::pointer, "pointer").json_name("pointer");
    form.variant(K::click, "click").json_name("click");
    form.variant(K::keys, "keys").json_name("keys");
    form.variant(K::release, "release").json_name("release");
}

void json_form(cj::Record<RecordedInputEvent>& form) {
    using E = RecordedInputEvent;
    form.type("RecordedInputEvent", kModule).keep_field_names();
    form.field("timeUs", &E::timeUs);
    form.field("kind", &E::kind);
    // With the empty fields left out, a release that has only its token is written with three
    // keys: timeUs, kind and token.
    form.field("x", &E::x).omit_when_absent();
    form.field("y", &E::y).omit_when_absent();
    form.field("cursor", &E::cursor).omit_when_absent();
    form.field("button", &E::button).omit_when_absent();
    form.field("down", &E::down).omit_when_absent();
    form.field("keys", &E::keys).omit_when_absent();
    form.field("token", &E::token).omit_when_absent();
    form.field("scale", &E::scale).omit_when_absent();
}

}  // namespace pimo_capture_native
