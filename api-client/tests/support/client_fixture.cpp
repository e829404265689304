/*
 * Builds the clients that the tests run against a local server, with the fixture's own authority
 * trusted and proxy settings removed from the environment.
 */
#include "api-client/tests/support/client_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace pimo_capture_api_client::testing_support {

void ClientTest::SetUpTestSuite() {
    // libcurl reads these variables, and a proxy set on the machine would draw requests away from
    // the local server.
    for (const char* name :
         {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "https_proxy", "http_proxy"})
        ::unsetenv(name);
}

std::shared_ptr<ApiClient> ClientTest::client(std::string base, Limits limits) const {
    TestOptions options{authority.ca_pem(), limits};
    auto made = ApiClient::create(base.empty() ? server.url("/") : base, std::move(options));
    // The message is evaluated only on failure, when an error exists; the test then continues,
    // hence the null return.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
}

std::shared_ptr<ApiClient> ClientTest::impatient_client(std::string base) const {
    using std::chrono::milliseconds;
    Limits limits;
    limits.call = milliseconds(1000);
    limits.upload = {milliseconds(1000), milliseconds(1000), milliseconds(1000),
                     milliseconds(1000), milliseconds(1000), milliseconds(1000)};
    // At 2^40 bytes a second the size-based allowance stays under the one-second minimum for any
    // smaller body.
    limits.upload_bytes_per_s = std::uint64_t{1} << 40;
    return client(std::move(base), limits);
}

std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which lets the system choose a free one when binding.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace pimo_capture_api_client::testing_support
