// One recorded input event of a segment (a pointer sample, a click, a keystroke to show or the
// release of a shown key) and the JSON form of a chunk file: one compact array of event objects,
// the keys of absent fields left out, read strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/fwd.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

struct RecordedInputEvent {
    enum class Kind { pointer, click, keys, release };

    // Microseconds since the segment's time origin; the capture never writes a negative time.
    std::int64_t timeUs = 0;
    Kind kind = Kind::pointer;
    // Position in pixels of the recording's frame, origin at its top-left corner.
    std::optional<double> x{};
    std::optional<double> y{};
    // The id of the cursor image shown: a key of the manifest's cursors.
    std::optional<std::string> cursor{};
    // 0 the primary (left) button, 1 the secondary (right) button, 2 and up the others.
    std::optional<std::int64_t> button{};
    // True when the button went down.
    std::optional<bool> down{};
    // The labels to show, in display order.
    std::optional<std::vector<std::string>> keys{};
    // The key code of the pressed key; a release carries the token of the press it ends.
    std::optional<std::int64_t> token{};
    // Frame pixels per screen point.
    std::optional<double> scale{};

    bool operator==(const RecordedInputEvent&) const = default;
};

// The chunk file's bytes; fails as a whole when a position or scale is not finite.
std::expected<std::string, RecordingError> encodeRecordedEvents(
    const std::vector<RecordedInputEvent>& events);
// The events of a chunk file; fails as a whole on anything but an array of event objects.
std::expected<std::vector<RecordedInputEvent>, RecordingError> decodeRecordedEvents(
    std::string_view bytes);

void json_form(pimo_capture_core::json::Enum<RecordedInputEvent::Kind>& form);
void json_form(pimo_capture_core::json::Record<RecordedInputEvent>& form);

}  // namespace pimo_capture_native
