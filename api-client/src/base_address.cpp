/*
 * Decides which base addresses the client accepts: the text is parsed first, then its scheme and
 * normalised host are tested.
 */
#include "api-client/src/base_address.hpp"

namespace pimo_capture_api_client::base_address {

bool is_loopback(const url::Url& address) {
    const auto& host = address.host();
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

std::expected<url::Url, std::string> parse(std::string_view text) {
    auto address = url::Url::parse(text);
    if (!address)
        return std::unexpected("invalid API URL " + std::string(text) + ": " + address.error());
    if (address->scheme() == "https" || (address->scheme() == "http" && is_loopback(*address)))
        return address;
    return std::unexpected("the API must use HTTPS: " + std::string(text));
}

}  // namespace pimo_capture_api_client::base_address
