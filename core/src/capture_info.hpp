// Where a capture came from: the time it was taken and the application whose window lay under
// the selection. File-name patterns substitute it and the Recent list keeps it with every entry.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/geometry.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/time.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core::capture_info {

struct CaptureInfo {
    // The application owning the window under the selection; absent when there is none or its
    // name is blank.
    std::optional<std::string> app;
    // When the capture was taken, in the time zone where it was taken.
    time::ZonedTime captured_at;
    bool operator==(const CaptureInfo&) const = default;
};

// Written {"app": text or null, "capturedAt": RFC 9557 text}; no typed description.
void json_form(json::Record<CaptureInfo>& form);

// The window that a selection (global logical points) shows, among windows listed front to back:
// the front-most window holding the selection's centre, else the one overlapping it most (the
// front-most of equals), else none.
const window::WindowInfo* window_under(const geometry::Rect& rect,
                                       std::span<const window::WindowInfo> windows);

// The application name that capture information carries for a window: its name trimmed of white
// space, none when nothing is left or there is no window.
std::optional<std::string> app_name_of(const window::WindowInfo* window);

// One character of UTF-8 text: its code point and length in bytes. A byte that starts no
// well-formed sequence reads as U+FFFD, one byte long.
struct Utf8Char {
    char32_t code_point;
    std::size_t length;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t at);

// Unicode White_Space, by which application names and file names are trimmed.
bool is_white_space(char32_t c);
// `text` (UTF-8) without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace pimo_capture_core::capture_info
