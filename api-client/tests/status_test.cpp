/*
 * Runs a table of statuses through the account status rule and compares each result with an error
 * built by the matching factory. The expected texts are written out in full rather than taken from
 * the phrase lookup, so they do not simply repeat what the code under test produces.
 */
#include "api-client/src/status.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_api_client::status {
namespace {

using pimo_capture_core::account::ApiError;

TEST(AccountStatusRule, MapsEveryStatusOutsideSuccess) {
    struct Case {
        std::uint16_t status;
        ApiError expected;
    };
    // Rows sit on the edges of the ranges: 499 and 600 lie just outside the server failures, 505
    // and 599 at the ends of their upper run.
    const Case cases[] = {
        {400, ApiError::rejected()},
        {401, ApiError::rejected()},
        {403, ApiError::rejected()},
        {408, ApiError::unreachable("HTTP 408 Request Timeout")},
        {429, ApiError::unreachable("HTTP 429 Too Many Requests")},
        {502, ApiError::unreachable("HTTP 502 Bad Gateway")},
        {503, ApiError::unreachable("HTTP 503 Service Unavailable")},
        {504, ApiError::unreachable("HTTP 504 Gateway Timeout")},
        {500, ApiError::server_failed(500)},
        {501, ApiError::server_failed(501)},
        {505, ApiError::server_failed(505)},
        {599, ApiError::server_failed(599)},
        {101, ApiError::unexpected("HTTP 101 Switching Protocols")},
        {302, ApiError::unexpected("HTTP 302 Found")},
        {404, ApiError::unexpected("HTTP 404 Not Found")},
        {409, ApiError::unexpected("HTTP 409 Conflict")},
        {410, ApiError::unexpected("HTTP 410 Gone")},
        {413, ApiError::unexpected("HTTP 413 Content Too Large")},
        {418, ApiError::unexpected("HTTP 418 I'm a teapot")},
        {499, ApiError::unexpected("HTTP 499 <unknown status code>")},
        {600, ApiError::unexpected("HTTP 600 <unknown status code>")},
    };
    // A mismatch does not end the loop, so the status is streamed to tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(account_error(c.status), c.expected) << c.status;
}

}  // namespace
}  // namespace pimo_capture_api_client::status
