/*
 * Parses what a request of the private scheme carries: the path is split into segments, each
 * segment is read by the SegmentForm of its parameter type, and a framed body is cut into JSON and
 * byte blocks. The parsers accept a text only as a whole and return nothing otherwise, which makes
 * match refuse the route.
 */
#include "app/src/ipc/scheme.hpp"

#include <charconv>
#include <cmath>

namespace pimo_capture_lib::ipc::scheme {

namespace {

constexpr std::string_view kModule = "pimo_capture_lib::protocol";

std::optional<double> parse_finite(std::string_view text) {
    // from_chars takes no leading "+", so one is removed here. A second sign is refused, or "+-5"
    // would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    double value = 0;
    auto [end, failure] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Trailing characters fail the end check, as in "12px"; from_chars does read "inf" and "nan",
    // so those need the isfinite test.
    if (failure != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

void json_form(json::Enum<ExportAction>& form) {
    form.type("ExportAction", kModule);
    form.variant(ExportAction::Copy, "Copy");
    form.variant(ExportAction::Save, "Save");
    form.variant(ExportAction::Share, "Share");
}

void json_form(json::Enum<ImagePurpose>& form) {
    form.type("ImagePurpose", kModule);
    form.variant(ImagePurpose::Copy, "Copy");
    form.variant(ImagePurpose::Export, "Export");
    form.variant(ImagePurpose::Preview, "Preview");
}

// "+7" and "007" both give 7; "4294967296" is one past the largest u32 and gives nothing.
std::optional<std::uint32_t> SegmentForm<std::uint32_t>::parse(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Selection> SegmentForm<Selection>::parse(std::string_view text) {
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        auto comma = text.find(',');
        // The first three numbers need a comma after them and the fourth must have none: "1,2,3"
        // fails at i = 2, "1,2,3,4,5" at i = 3.
        if ((i < 3) == (comma == std::string_view::npos))
            return std::nullopt;
        auto number = parse_finite(text.substr(0, comma));
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
        if (i < 3)
            text.remove_prefix(comma + 1);
    }
    return Selection{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// "/frame/7/1/" gives "frame", "7", "1", while a doubled slash inside the path leaves an empty
// segment. The views point into the caller's path.
std::vector<std::string_view> segments(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::vector<std::string_view> parts;
    while (true) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::expected<Frame, FrameFault> read_frame(std::span<const std::uint8_t> body,
                                            std::uint32_t max_json_bytes) {
    if (body.size() < kLengthBytes)
        return std::unexpected(FrameFault::Missing);
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        length |= std::uint64_t{body[i]} << (8 * i);
    // The size check above keeps the subtraction from wrapping. In a body of 12 bytes starting 05
    // 00 00 00, length is 5, leaving 3 bytes of blocks.
    if (length > max_json_bytes || length > body.size() - kLengthBytes)
        return std::unexpected(FrameFault::Length);
    // Both parts borrow from `body`, which must outlive the frame.
    return Frame{
        std::string_view(reinterpret_cast<const char*>(body.data()) + kLengthBytes, length),
        body.subspan(kLengthBytes + length)};
}

std::vector<RouteRecord> route_records() {
    std::vector<RouteRecord> records;
    // The routes differ in type, hence the generic lambda; a route missing from routes::each is
    // missing here too.
    routes::each([&](const auto& route) { records.push_back(record_of(route)); });
    return records;
}

}  // namespace pimo_capture_lib::ipc::scheme
