// The route grammar of the private scheme: paths and methods into routes, with the number forms of
// their segments. Pure, so it lives in the application library rather than the shell.
#include <charconv>
#include <cmath>

#include "app/src/protocol.hpp"

namespace pimo_capture_lib::protocol {

namespace {

// Slashes at either end are dropped but inner empty segments stay: "/frame/1/2/" gives "frame",
// "1" and "2", while "/frame//2" gives an empty middle part. The result has at least one part,
// even for "/", so callers may read `parts[0]` unchecked. The parts are views into the caller's
// `path` and live no longer than it does.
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

std::optional<double> parse_finite(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // `from_chars` takes a minus but no plus, so without this check "+-5" would pass as -5.
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    double value = 0;
    auto [end, failure] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // `from_chars` stops at the first character it cannot use, so the end is compared too and
    // "12px" is refused. It also reads "inf" and "nan", which the finiteness test turns away.
    if (failure != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// "800x600" gives 800 and 600. The split is at the first 'x', so "800x600x2" leaves "600x2" as the
// height, which is refused.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text) {
    auto x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto width = parse_u32(text.substr(0, x));
    auto height = parse_u32(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return std::pair{*width, *height};
}

std::optional<Selection> parse_selection(std::string_view text) {
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        auto comma = text.find(',');
        // The first three numbers need a comma after them and the fourth must have none: "1,2,3"
        // fails on its third number, "1,2,3,4,5" on its fourth.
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

// Needs the six parts `parse_post` checks for: name, session, display, action, size, selection.
std::optional<Route> parse_export(const std::vector<std::string_view>& parts) {
    auto session = parse_u32(parts[1]);
    auto display = parse_u32(parts[2]);
    auto size = parse_size(parts[4]);
    auto selection = parse_selection(parts[5]);
    if (!session || !display || !size || !selection)
        return std::nullopt;
    // Copy is only the starting value; the save and share branches set their own action before
    // wrapping the request, so the route's type and its action agree.
    ExportRequest request{*session,    *display,     ExportAction::Copy,
                          size->first, size->second, *selection};
    if (parts[3] == "copy")
        return route::ExportCopy{request};
    if (parts[3] == "save") {
        request.action = ExportAction::Save;
        return route::ExportSave{request};
    }
    if (parts[3] == "share") {
        request.action = ExportAction::Share;
        return route::ExportShare{request};
    }
    return std::nullopt;
}

// Needs five parts: name, session, purpose, width, height. The two sizes are separate segments
// here, not the "800x600" form of an export.
std::optional<Route> parse_image_output(const std::vector<std::string_view>& parts) {
    auto session = parse_u32(parts[1]);
    auto width = parse_u32(parts[3]);
    auto height = parse_u32(parts[4]);
    if (!session || !width || !height)
        return std::nullopt;
    ImagePurpose purpose;
    if (parts[2] == "copy")
        purpose = ImagePurpose::Copy;
    else if (parts[2] == "export")
        purpose = ImagePurpose::Export;
    else if (parts[2] == "preview")
        purpose = ImagePurpose::Preview;
    else
        return std::nullopt;
    return route::ImageOutput{*session, purpose, *width, *height};
}

template <typename T>
std::optional<Route> one_number(std::string_view text) {
    auto number = parse_u32(text);
    if (!number)
        return std::nullopt;
    return T{*number};
}

std::optional<Route> parse_get(const std::vector<std::string_view>& parts) {
    auto name = parts[0];
    if (name == "frame" && parts.size() == 3) {
        auto session = parse_u32(parts[1]);
        auto display = parse_u32(parts[2]);
        if (!session || !display)
            return std::nullopt;
        return route::Frame{*session, *display};
    }
    // The routes below have exactly two parts; as trailing slashes are already gone, `parts[1]` is
    // not empty.
    if (parts.size() != 2)
        return std::nullopt;
    if (name == "image-source")
        return one_number<route::ImageSource>(parts[1]);
    if (name == "recent-thumbnail")
        return one_number<route::RecentThumbnail>(parts[1]);
    if (name == "share-result")
        return one_number<route::ShareResult>(parts[1]);
    // The identifier stays text and is copied, because the part is only a view into the request's
    // path.
    if (name == "share-thumbnail")
        return route::ShareThumbnail{std::string(parts[1])};
    // The second segment must be present, but its content is not looked at.
    if (name == "account-picture")
        return route::AccountPicture{};
    return std::nullopt;
}

// The part counts checked here are what allow the fixed indices in `parse_export` and
// `parse_image_output`.
std::optional<Route> parse_post(const std::vector<std::string_view>& parts) {
    auto name = parts[0];
    if (name == "export" && parts.size() == 6)
        return parse_export(parts);
    if (name == "image-output" && parts.size() == 5)
        return parse_image_output(parts);
    if (name == "video-export" && parts.size() == 2)
        return one_number<route::VideoExport>(parts[1]);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // A minus or a second plus ends here. With only digits left, `from_chars` can fail only by
    // overflow: "4294967295" is read, "4294967296" is refused.
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Methods are compared exactly, in capitals. An empty path counts as "/", whose single empty part
// matches no route.
std::optional<Route> Route::parse(std::string_view method, std::string_view path) {
    if (path.empty())
        path = "/";
    auto parts = segments(path);
    if (method == "GET")
        return parse_get(parts);
    if (method == "POST")
        return parse_post(parts);
    return std::nullopt;
}

}  // namespace pimo_capture_lib::protocol
