/*
 * Finds the application behind a selection and cleans up its name. `window_under` picks a window
 * by the selection's centre, then by overlap, and `app_name_of` trims that window's name. Trimming
 * walks the text one decoded UTF-8 character at a time, since white space may take several bytes.
 */
#include "core/src/capture_info.hpp"

#include <algorithm>
#include <cmath>

#include "core/src/json.hpp"
#include "core/src/json/utf8.hpp"

namespace pimo_capture_core::capture_info {

void json_form(json::Record<CaptureInfo>& form) {
    form.type("CaptureInfo", "pimo_capture_core::capture_info");
    form.field("app", &CaptureInfo::app);
    form.field("captured_at", &CaptureInfo::captured_at);
}

namespace {

// Left and top edges count, right and bottom do not: from x 0 with width 100, 99.9 is inside and
// 100 is not.
bool contains(const geometry::Rect& r, double x, double y) {
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// The area two rectangles share; 0 unless both sides are greater than 0. `fmin` and `fmax` pass
// over a non-number, as the overlap rule asks.
double overlap_area(const geometry::Rect& a, const geometry::Rect& b) {
    const double width = std::fmin(a.x + a.width, b.x + b.width) - std::fmax(a.x, b.x);
    const double height = std::fmin(a.y + a.height, b.y + b.height) - std::fmax(a.y, b.y);
    // Spans 0 to 100 and 60 to 160 share 100 - 60 = 40. Disjoint spans give a negative length, and
    // two of those would multiply to a positive area without this test.
    return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

const window::WindowInfo* window_under(const geometry::Rect& rect,
                                       std::span<const window::WindowInfo> windows) {
    const double cx = rect.x + rect.width * 0.5;
    const double cy = rect.y + rect.height * 0.5;
    for (const auto& window : windows) {
        if (contains(window.bounds, cx, cy))
            return &window;
    }
    const window::WindowInfo* best = nullptr;
    double best_area = 0;
    for (const auto& window : windows) {
        const double area = overlap_area(window.bounds, rect);
        // Strictly greater, so the earlier window wins a tie and an area of 0 is never chosen.
        if (area > best_area) {
            best = &window;
            best_area = area;
        }
    }
    return best;
}

std::optional<std::string> app_name_of(const window::WindowInfo* window) {
    if (!window)
        return std::nullopt;
    const std::string_view name = trim_white_space(window->app_name);
    if (name.empty())
        return std::nullopt;
    // Copied because `name` only views the window's own string.
    return std::string(name);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    // `at` must be less than the text's size, as this byte is read unchecked.
    if (p[0] < 0x80)
        return {p[0], 1};
    // Marker bits are masked off and each further byte adds six bits: C2 A0 gives 2 << 6 | 0x20 =
    // U+00A0.
    switch (json::utf8::sequence_length(p, end)) {
        case 2:
            return {char32_t((p[0] & 0x1F) << 6 | (p[1] & 0x3F)), 2};
        case 3:
            return {char32_t((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
        case 4:
            return {char32_t((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                             (p[3] & 0x3F)),
                    4};
        default:
            // A length of 1 keeps the caller's loop moving past a malformed byte.
            return {0xFFFD, 1};
    }
}

std::string_view trim_white_space(std::string_view text) {
    // The bounds start crossed, so blank or empty text fails the final test. For " ab " they end
    // as 1 and 3.
    std::size_t first = text.size();
    std::size_t last = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        if (!is_white_space(c.code_point)) {
            first = std::min(first, at);
            last = at + c.length;
        }
        at += c.length;
    }
    return first < last ? text.substr(first, last - first) : std::string_view();
}

}  // namespace pimo_capture_core::capture_info
