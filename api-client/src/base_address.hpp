// The rule on the web service's base address, applied when the client is made and when the
// build is configured: the https scheme always, the http scheme only for a loopback host.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api-client/src/url.hpp"

namespace pimo_capture_api_client::base_address {

// The host, as normalised, is exactly "localhost", "127.0.0.1" or "[::1]".
bool is_loopback(const url::Url& address);

// The parsed address, or "invalid API URL {text}: {fault}" or "the API must use HTTPS: {text}".
std::expected<url::Url, std::string> parse(std::string_view text);

}  // namespace pimo_capture_api_client::base_address
