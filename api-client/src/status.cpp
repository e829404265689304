/*
 * Turns a bare HTTP status number into the text and the error that an account call reports. A
 * constant table pairs codes with phrases, and its lookup feeds the text form. That text becomes
 * the detail of the unreachable and unexpected errors, while a server failure carries only the
 * number and a rejection neither. No state is kept between calls.
 */
#include "api-client/src/status.hpp"

#include <fmt/format.h>

namespace pimo_capture_api_client::status {

using pimo_capture_core::account::ApiError;

namespace {

// The views point at string literals, so a phrase handed out stays valid for the whole run.
struct Phrase {
    std::uint16_t code;
    std::string_view text;
};

// The registry of HTTP status codes, and 418, which everyone knows by its joke name.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(std::uint16_t code) {
    // A linear scan, so correctness does not depend on the table's order; if a code stood twice,
    // the first entry would win.
    for (const Phrase& phrase : kPhrases) {
        if (phrase.code == code)
            return phrase.text;
    }
    return "<unknown status code>";
}

std::string described(std::uint16_t code) {
    return fmt::format("HTTP {} {}", code, reason_phrase(code));
}

// Success is not recognised here: 200 would come out as unexpected with "HTTP 200 OK", so callers
// must sort out 2xx answers first.
ApiError account_error(std::uint16_t code) {
    switch (code) {
        case 400:
        case 401:
        case 403:
            return ApiError::rejected();
        // These cases are matched before the range test in the default branch; without them 503
        // would count as a server failure and 429 as unexpected.
        case 408:
        case 429:
        case 502:
        case 503:
        case 504:
            return ApiError::unreachable(described(code));
        default:
            // Of the 5xx codes only 500, 501 and 505 to 599 get this far; 600 falls through to
            // unexpected.
            if (code >= 500 && code <= 599)
                return ApiError::server_failed(code);
            return ApiError::unexpected(described(code));
    }
}

}  // namespace pimo_capture_api_client::status
