// The error value of the recording code of the native module: one fixed English message for a
// module's own conditions, or the text of the file-system, JSON or FFmpeg failure passed on.
#pragma once

#include <string>
#include <utility>

namespace pimo_capture_native {

struct RecordingError {
    std::string message;

    explicit RecordingError(std::string text) : message(std::move(text)) {}
    // The failure of an operation whose caller asked it to stop.
    static RecordingError cancelled() { return RecordingError("Cancelled"); }
    const std::string& errorDescription() const { return message; }
    bool operator==(const RecordingError&) const = default;
};

}  // namespace pimo_capture_native
