/*
 * Turns errors into text and binds them to JSON, driven by one table with a name and a display
 * text for each kind. The enum's numeric value is the index into that table, and its order also
 * decides which kinds carry text. Display, debug and JSON output therefore depend on the enum and
 * the table staying in step.
 */
#include "core/src/error.hpp"

#include <array>

#include "core/src/json.hpp"

namespace pimo_capture_core::error {

namespace {

struct KindText {
    std::string_view name;
    std::string_view display;  // for the text kinds: the prefix before the carried text
};

// Rows must stand in the order of `Error::Kind`, since `entry` indexes without a check.
// InvalidRequest has the value 7 and reads the eighth row; swapping two rows would mislabel both
// kinds.
constexpr std::array<KindText, 11> kKinds{{
    {"PermissionDenied", "screen recording permission has not been granted"},
    {"NotSupported", "not supported on this platform yet"},
    {"CaptureInProgress", "a capture session is already active"},
    {"NoDisplays", "no displays found"},
    {"SessionEnded", "the capture session has ended"},
    {"ExportInProgress", "a video export is under way"},
    {"Cancelled", "cancelled"},
    {"InvalidRequest", "invalid request: "},
    {"InvalidImage", "invalid image: "},
    {"Encoding", "image encoding failed: "},
    {"Platform", "platform error: "},
}};

const KindText& entry(Error::Kind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view kind_name(Error::Kind kind) {
    return entry(kind).name;
}

bool Error::carries_text() const {
    // Holds only while the text kinds come last in the enum. `json_form` repeats the comparison,
    // so both must change together.
    return kind_ >= Kind::InvalidRequest;
}

std::string Error::display() const {
    std::string out(entry(kind_).display);
    if (carries_text())
        out += text_;
    return out;
}

std::string Error::debug() const {
    std::string out(kind_name(kind_));
    if (carries_text()) {
        out += '(';
        out += debug_quoted(text_);
        out += ')';
    }
    return out;
}

void json_form(json::KindAndMessage<Error>& form) {
    form.type("Error", "pimo_capture_core::error");
    form.kind(&Error::kind);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        auto variant = form.variant(static_cast<Error::Kind>(i), kKinds[i].name);
        if (static_cast<Error::Kind>(i) >= Error::Kind::InvalidRequest)
            variant.message(&Error::text);
    }
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace pimo_capture_core::error
