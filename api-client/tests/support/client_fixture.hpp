// What the client's tests against the local server share: a fresh authority and TLS server per
// test, clients that trust that authority, and a port where nothing listens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api-client/src/api_client.hpp"
#include "api-client/tests/support/test_server.hpp"

namespace pimo_capture_api_client::testing_support {

class ClientTest : public ::testing::Test {
  protected:
    // Proxies named in the environment would take requests to 127.0.0.1 elsewhere.
    static void SetUpTestSuite();

    // A client of `base` (the TLS server's root by default) that trusts the test authority.
    std::shared_ptr<ApiClient> client(std::string base = {}, Limits limits = {}) const;
    // The same with short time limits, for tests that wait for one to pass.
    std::shared_ptr<ApiClient> impatient_client(std::string base = {}) const;

    TestAuthority authority;
    TestServer server{authority};
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t unused_port();

}  // namespace pimo_capture_api_client::testing_support
