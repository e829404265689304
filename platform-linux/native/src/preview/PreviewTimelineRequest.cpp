/*
 * Decodes a timeline request through the core JSON reader, which is driven by the field list in
 * `json_form`; a failed read is returned as text.
 */
#include "platform-linux/native/src/preview/PreviewTimelineRequest.hpp"

#include <utility>

#include "core/src/json.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

std::expected<PreviewTimelineRequest, std::string> PreviewTimelineRequest::decode(
    std::string_view json) {
    auto request = cj::read<PreviewTimelineRequest>(json);
    if (!request)
        return std::unexpected(request.error().text());
    return std::move(*request);
}

void json_form(cj::Record<PreviewTimelineRequest>& form) {
    using R = PreviewTimelineRequest;
    form.type("PreviewTimelineRequest", "pimo_capture_native").keep_field_names();
    // The names are the JSON keys, so renaming one changes what the page has to send.
    form.field("source", &R::source);
    form.field("segments", &R::segments);
    form.field("layers", &R::layers);
}

}  // namespace pimo_capture_native
