/*
 * Turns a route's outcome into a response: content or its absence, or a result whose error kind
 * picks the status. Each response starts in `status_response` as opaque bytes, and `body_response`
 * alone replaces that type, after checking it.
 */
#include "app/src/shell/answers.hpp"

#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::protocol {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::protocol";
constexpr std::string_view kOctetStream = "application/octet-stream";

// Tab and codes 32 to 126 pass. A carriage return or line feed fails, so the text cannot break its
// header line, and UTF-8 bytes from 128 up fail as well.
bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    return true;
}

}  // namespace

Response status_response(int status, std::vector<std::uint8_t> body) {
    return {status, {{"Content-Type", std::string(kOctetStream)}}, std::move(body)};
}

Response body_response(std::optional<Content> content) {
    if (!content)
        return status_response(404);
    auto response = status_response(200, std::move(content->bytes));
    if (is_visible_ascii(content->content_type))
        response.headers = {{"Content-Type", std::move(content->content_type)}};
    return response;
}

Response answer_route(const core::Result<void>& result, int success, std::string_view label) {
    if (result)
        return status_response(success);
    // These two kinds return early with an empty body and no log line; other kinds go on to the
    // logged 400.
    switch (result.error().kind()) {
        case core::Error::Kind::SessionEnded:
            return status_response(410);
        case core::Error::Kind::ExportInProgress:
            return status_response(409);
        default:
            break;
    }
    auto text = result.error().display();
    log::error(kTarget, "{} rejected: {}", label, text);
    return status_response(400, {text.begin(), text.end()});
}

void finish_response(const Responder& responder, Response response) {
    responder.respond(std::move(response));
}

}  // namespace pimo_capture_lib::shell::protocol
