// What the editor page asks the preview to play: the source, its kept ranges and the layers, as
// the JSON of a timeline request. A value; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"

namespace pimo_capture_native {

// The JSON of a timeline request.
struct PreviewTimelineRequest {
    std::string source;
    std::vector<EditedVideoRequest::Range> segments;
    std::optional<RecordingLayerSettings> layers;

    // Strict; the failure is the JSON reader's description.
    static std::expected<PreviewTimelineRequest, std::string> decode(std::string_view json);
};
void json_form(pimo_capture_core::json::Record<PreviewTimelineRequest>& form);

}  // namespace pimo_capture_native
