/*
 * Turns the share service's answers into the core's types and produces the upload body. Answers
 * fill `Page` and `Listed` through the two JSON forms, and `to_shared_file` converts one link,
 * refusing it when a date does not parse. `share_error` maps a failed status and asks
 * `retry_after` only for a 429. For an upload, `boundary` makes a fresh separator,
 * `multipart_frame` wraps the PNG in it, and `Upload` hands the bytes out piece by piece, the one
 * part here that keeps state between calls.
 */
#include "api-client/src/share.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_api_client::share {

namespace {

constexpr std::string_view kModule = "pimo_capture_api_client::share";
// Progress is reported at most once per this many bytes sent, and at the end.
constexpr std::uint64_t kReportEvery = 65'536;

std::expected<pimo_capture_core::time::SysTime, ApiError> share_date(const std::string& text) {
    auto instant = pimo_capture_core::time::parse_rfc3339(text);
    if (!instant)
        return std::unexpected(
            ApiError::unexpected(fmt::format("bad share date {}: {}", text, instant.error())));
    return *instant;
}

// A plain decimal number of seconds: an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> delay_seconds(std::string_view value) {
    // The whole value is checked before trimming, so a control byte or non-ASCII byte refuses it
    // even at the ends.
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte > 0x7E)
            return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    // Catches a blank value and a lone "+", which would otherwise come out as 0.
    if (value.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With
        // 1844674407370955161 read so far, a 5 still fits and gives the 64-bit maximum, while a 6
        // is refused.
        if (seconds > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

}  // namespace

void json_form(json::Record<Listed>& form) {
    form.type("Listed", kModule);
    form.field("id", &Listed::id);
    form.field("url", &Listed::url);
    form.field("image_url", &Listed::image_url);
    form.field("thumbnail_url", &Listed::thumbnail_url);
    form.field("size", &Listed::size);
    form.field("width", &Listed::width);
    form.field("height", &Listed::height);
    form.field("created_at", &Listed::created_at);
    form.field("expires_at", &Listed::expires_at);
}

void json_form(json::Record<Page>& form) {
    form.type("Page", kModule);
    form.field("shares", &Page::shares);
    form.field("next", &Page::next);
}

std::expected<SharedFile, ApiError> to_shared_file(const Listed& listed) {
    const auto created = share_date(listed.created_at);
    if (!created)
        return std::unexpected(created.error());
    std::optional<pimo_capture_core::time::SysTime> expires;
    // A link without an expiry leaves `expires` empty; an unreadable expiry fails the whole link
    // rather than passing for one without an expiry.
    if (listed.expires_at) {
        const auto parsed = share_date(*listed.expires_at);
        if (!parsed)
            return std::unexpected(parsed.error());
        expires = *parsed;
    }
    // The values go in by position, so two neighbours of one type, such as width and height, could
    // be swapped without a compile error.
    return SharedFile{listed.id,   listed.url,   listed.image_url, listed.thumbnail_url,
                      listed.size, listed.width, listed.height,    *created,
                      expires};
}

ApiError share_error(std::uint16_t status, const http::Headers& headers) {
    switch (status) {
        case 401:
            return ApiError::rejected();
        // Cases of their own keep 502 to 504 out of the range test under `default`, which would
        // make them `server_failed`.
        case 408:
        case 502:
        case 503:
        case 504:
            return ApiError::unreachable(fmt::format("HTTP {}", status));
        case 413:
            return ApiError::too_large();
        case 429:
            return ApiError::too_many_requests(retry_after(headers));
        default:
            if (status >= 500 && status <= 599)
                return ApiError::server_failed(status);
            return ApiError::unexpected(fmt::format("HTTP {}", status));
    }
}

std::optional<std::uint64_t> retry_after(const http::Headers& headers) {
    std::optional<std::uint64_t> largest;
    for (const http::Header& header : headers) {
        if (!http::same_name(header.name, "retry-after"))
            continue;
        // A delay of 0 stays distinct from no delay: "0" alone gives 0, and "5", "soon", "30" give
        // 30.
        if (const auto seconds = delay_seconds(header.value))
            largest = std::max(largest.value_or(0), *seconds);
    }
    return largest;
}

std::expected<void, ApiError> check_share_id(std::string_view id) {
    const bool well_formed = id.size() == 22 && std::all_of(id.begin(), id.end(), [](char c) {
                                 return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                        (c >= '0' && c <= '9') || c == '-' || c == '_';
                             });
    if (!well_formed)
        return std::unexpected(ApiError::unexpected("not a share id"));
    return {};
}

std::string boundary() {
    std::uint8_t random[16];
    std::size_t got = 0;
    while (got < sizeof random) {
        // A call may fill only part of the buffer or be interrupted by a signal; the loop asks for
        // the rest until all 16 bytes are in.
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno != EINTR) {
            // Without the system's random source nothing secret can be made; the system is
            // broken beyond what this process can mend.
            pimo_capture_core::log::error(kModule, "no random source: {}", std::strerror(errno));
            std::abort();
        }
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string text = "pimo-capture-";
    for (std::uint8_t byte : random)
        text += fmt::format("{:02x}", byte);
    return text;
}

std::vector<std::uint8_t> multipart_frame(std::string_view boundary,
                                          std::span<const std::uint8_t> png) {
    // The blank line ends the part's headers. With the 45-character text of `boundary()`, the head
    // is 149 bytes and the tail 53.
    const std::string head = fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"image\"; "
        "filename=\"screenshot.png\"\r\nContent-Type: image/png\r\n\r\n",
        boundary);
    // The line break before the dashes belongs to the delimiter, not to the PNG; the two dashes
    // after the boundary mark the end of the body.
    const std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
    std::vector<std::uint8_t> body;
    body.reserve(head.size() + png.size() + tail.size());
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), png.begin(), png.end());
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

std::expected<std::size_t, std::string> Upload::read(std::span<std::uint8_t> buffer) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), body_.size() - position_));
    std::memcpy(buffer.data(), body_.data() + position_, n);
    position_ += n;
    // With reads of 16,384 bytes, the fourth brings the distance to 65,536 and reports. The second
    // test lets a shorter last piece report too.
    if (position_ - reported_ >= kReportEvery || position_ == body_.size()) {
        reported_ = position_;
        const float fraction = static_cast<float>(position_) / static_cast<float>(body_.size());
        if (!progress_(fraction)) {
            // Set before the error goes back, so a caller can tell a cancelled upload from another
            // failure. `position_` already counts the piece just copied.
            cancelled_ = true;
            return std::unexpected("upload cancelled");
        }
    }
    return n;
}

}  // namespace pimo_capture_api_client::share
