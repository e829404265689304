/*
 * Drives the real client against local test servers and checks what goes over the wire as well as
 * what comes back. A test usually installs a handler with `server.on`, makes blocking client calls
 * and then compares the result with the requests the server recorded. The first fixture covers
 * addresses, the health check, certificates, time and size limits, and redirects of requests that
 * carry secrets. The second adds a plain HTTP server beside the TLS one, so picture addresses can
 * differ in scheme, host and redirect target. A handler stays in place until the next `on`.
 */
#include "api-client/src/api_client.hpp"

#include <gtest/gtest.h>

#include "api-client/tests/support/client_fixture.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_api_client {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = ApiError::Kind;

constexpr std::string_view kModule = "pimo_capture_api_client";
constexpr std::uint64_t kTwoMiB = 2 * 1024 * 1024;

// Flattens a result to one string, so that success and the full error fit the same expectation.
// `display()` puts a prefix such as "unexpected answer from the account server: " before what
// `text()` returns.
std::string error_of(const std::expected<void, ApiError>& result) {
    return result ? "ok" : result.error().display();
}

class ApiClientTest : public ClientTest {};

TEST_F(ApiClientTest, EndpointsReplaceTheBasePathAndKeepItsQuery) {
    const auto api = client(server.url("/v1/api?tenant=a%20b"));
    // The base's own path "/v1/api" is dropped, not joined with the new one. The query stays
    // escaped as given: decoding %20, or escaping it again to %2520, would fail here.
    EXPECT_EQ(api->endpoint("/health"), server.url("/health?tenant=a%20b"));
    server.on([](Exchange& x) { x.respond_json(200, R"({"service":"pimo-api"})"); });
    ASSERT_TRUE(api->check());
    EXPECT_EQ(server.requests().at(0).target, "/health?tenant=a%20b");

    // Plain HTTP is refused for a public host but accepted for the loopback address. The second
    // base also shows the normal form: lowercase scheme, IPv6 groups shortened to ::1 and a root
    // path added.
    EXPECT_EQ(ApiClient::create("http://example.com").error(),
              "the API must use HTTPS: http://example.com");
    EXPECT_EQ((*ApiClient::create("HTTP://[0:0:0:0:0:0:0:1]:8080"))->base().text(),
              "http://[::1]:8080/");
}

TEST_F(ApiClientTest, HealthCheckAcceptsOnlyThePimoApi) {
    struct Case {
        int status;
        std::string body;
        bool healthy;
    };
    // Status and body must both fit: a 404 or 500 with the right body fails, and so does a 200
    // whose name differs in case. A bare array holding the name passes too.
    const Case cases[] = {
        {200, R"({"service":"pimo-api","version":3})", true},
        {200, R"(["pimo-api"])", true},
        {204, "", false},
        {404, R"({"service":"pimo-api"})", false},
        {500, R"({"service":"pimo-api"})", false},
        {200, R"({"service":"Pimo-API"})", false},
        {200, R"({"service":null})", false},
        {200, "{}", false},
        {200, "<html>", false},
    };
    const auto api = client();
    for (const Case& c : cases) {
        server.on([&](Exchange& x) { x.respond_json(c.status, c.body); });
        EXPECT_EQ(error_of(api->check()), c.healthy ? "ok"
                                                    : "the account server cannot be reached: " +
                                                          server.url("/") + " is not the Pimo API")
            << c.status << " " << c.body;
    }
    // The request does not depend on the answer, so the first one stands for all cases. It must
    // carry no credentials.
    const Received request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/health");
    EXPECT_FALSE(request.header("authorization"));
}

TEST_F(ApiClientTest, HealthCheckFollowsRedirectsAndReportsAnUnreachableHost) {
    server.on([](Exchange& x) {
        if (x.request().target == "/health")
            x.respond(302, {{"Location", "/status/health"}});
        else
            x.respond_json(200, R"({"service":"pimo-api"})");
    });
    EXPECT_EQ(error_of(client()->check()), "ok");
    EXPECT_EQ(server.requests().size(), 2u);

    // Nothing listens on this port, so there is no answer to judge. The error must not claim that
    // some other service replied.
    const auto nowhere = client(fmt::format("https://127.0.0.1:{}/", unused_port()));
    const auto failure = nowhere->check();
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().kind(), Kind::Unreachable);
    EXPECT_EQ(failure.error().text().find("is not the Pimo API"), std::string::npos)
        << failure.error().text();
}

TEST_F(ApiClientTest, CertificatesAreCheckedAgainstTheTrustedAuthority) {
    server.on([](Exchange& x) { x.respond_json(200, R"({"service":"pimo-api"})"); });
    // Without the test authority only the system's trust store counts, which does not know it.
    const auto untrusting = *ApiClient::create(server.url("/"));
    const auto untrusted = untrusting->check();
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), Kind::Unreachable) << untrusted.error();

    // The client trusts this authority, but the certificate is for elsewhere.test while the server
    // is reached under its local address. Trust in the issuer alone must not be enough.
    TestAuthority other_name({"elsewhere.test"}, {});
    TestServer mismatched(other_name);
    TestOptions options{other_name.ca_pem(), {}};
    const auto mismatch = (*ApiClient::create(mismatched.url("/"), options))->check();
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind(), Kind::Unreachable) << mismatch.error();

    // Both failures belong to the TLS handshake, which comes before any HTTP request is sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(mismatched.requests().empty());
}

TEST_F(ApiClientTest, AnAnswerThatStallsAfterItsHeadFailsAtTheTimeLimit) {
    const auto api = impatient_client();
    server.on([](Exchange& x) {
        x.read_body();
        // The head promises 100 bytes, six follow, and the wait keeps the connection open. The
        // client can neither complete the body nor see it end, so its own time limit has to act.
        x.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
        x.send(R"({"id":)");
        x.wait(30s);
    });
    const auto start = Clock::now();
    const auto profile = api->profile("token");
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(profile);
    // A head with status 200 did arrive, so the service counts as reached and the answer as
    // faulty. The silent handler below gives Unreachable instead.
    EXPECT_EQ(profile.error().kind(), Kind::Unexpected);
    EXPECT_TRUE(profile.error().text().starts_with("unreadable response: ")) << profile.error();
    // libcurl starts its clock a moment before ours and checks it in whole milliseconds.
    EXPECT_GE(elapsed, 900ms);
    // Far below the handler's wait of 30 s, which shows that the client gave up by itself.
    EXPECT_LT(elapsed, 5s);

    // A service that never answers fails before any head: not reachable.
    server.on([](Exchange& x) { x.wait(30s); });
    const auto silent = api->profile("token");
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind(), Kind::Unreachable) << silent.error();
}

TEST_F(ApiClientTest, AnswerBodiesPastTenMebibytesAreRefused) {
    // 11 MiB is 11534336 bytes, just over the limit. The limit holds even for `sign_out`, whose
    // result carries no data.
    const std::string body(11 * 1024 * 1024, ' ');
    const std::string refused =
        "unexpected answer from the account server: unreadable response: the answer body is "
        "longer than 10485760 bytes";
    // Declared up front, or only found out while reading.
    server.on([&](Exchange& x) { x.respond_json(200, body); });
    EXPECT_EQ(error_of(client()->sign_out("r")), refused);
    // With no Content-Length, closing the connection marks the end of the body, so the client has
    // to count the bytes as they arrive.
    server.on([&](Exchange& x) {
        x.read_body();
        x.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        x.send(body);
        x.close();
    });
    EXPECT_EQ(error_of(client()->sign_out("r")), refused);
}

TEST_F(ApiClientTest, CredentialsAndBodiesFollowNoRedirect) {
    // A 307 asks for the same method and body at the new address, so following it would pass a
    // token on to whatever Location names.
    server.on([](Exchange& x) { x.respond(307, {{"Location", "/elsewhere"}}); });
    const auto api = client();
    const auto profile = api->profile("secret-token");
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), ApiError::unexpected("HTTP 307 Temporary Redirect"));
    const auto refreshed = api->refresh("secret-refresh");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), ApiError::unexpected("HTTP 307 Temporary Redirect"));
    // One request for each call, at its original path. A followed redirect would add "/elsewhere".
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/users/me");
    EXPECT_EQ(requests[1].target, "/auth/refresh");
}

TEST_F(ApiClientTest, HeaderValuesThatCouldAddLinesAreNeverSent) {
    // The CR LF inside the token would end the Authorization line and start a second header. The
    // error names the header but does not repeat the token.
    const auto profile = client()->profile("abc\r\nX-Injected: 1");
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), ApiError::unreachable("invalid value of header Authorization"));
    EXPECT_TRUE(server.requests().empty());
}

// Pictures: fetched over https from anywhere, over http only from the base's own origin.
class FetchImageTest : public ClientTest {
  protected:
    // Both servers run the same handler, so a path answers alike over HTTPS and HTTP and the
    // address makes the difference. "/to?" redirects to whatever follows its four characters:
    // "/to?/picture.png" gives the Location "/picture.png".
    void SetUp() override {
        auto serve = [](Exchange& x) {
            const std::string& target = x.request().target;
            if (target == "/picture.png")
                x.respond(200, {{"Content-Type", "image/png"}}, "PNG!");
            else if (target == "/missing.png")
                x.respond(404, {{"Content-Type", "image/png"}}, "PNG!");
            else if (target == "/vector.svg")
                x.respond(200, {{"Content-Type", "image/svg+xml; charset=utf-8"}}, "<svg/>");
            else if (target == "/text")
                x.respond(200, {{"Content-Type", "text/plain"}}, "hello");
            else if (target == "/capitals")
                x.respond(200, {{"Content-Type", "IMAGE/PNG"}}, "PNG!");
            else if (target == "/untyped")
                x.respond(200, {}, "PNG!");
            else if (target == "/odd-type")
                x.respond(200, {{"Content-Type", "image/p\xC3\xA9ng"}}, "PNG!");
            else if (target == "/huge.png")
                x.respond(200, {{"Content-Type", "image/png"}}, std::string(3 * 1024 * 1024, 'x'));
            else if (target == "/loop")
                x.respond(302, {{"Location", "/loop"}});
            else if (target.starts_with("/to?"))
                x.respond(302, {{"Location", target.substr(4)}});
            else
                x.respond(404);
        };
        server.on(serve);
        plain.on(serve);
    }

    // Speaks plain HTTP, unlike the inherited `server`. The tests make it the client's base, so
    // its origin is the one allowed over http.
    TestServer plain;
};

TEST_F(FetchImageTest, AppliesTheOriginAndContentRules) {
    struct Case {
        std::string address;
        std::optional<std::string> content_type;  // none: nothing comes back
    };
    const std::string tls = server.url("");
    const std::string own = plain.url("");
    // Same port, other host name: a different origin, yet a request to it would still reach
    // `plain` and show up there by its Host header.
    const std::string other_host = fmt::format("http://localhost:{}", plain.port());
    // A 200 is not enough: the type must be present, readable and start with lowercase "image/",
    // and the body must fit the limit. "/huge.png" has 3145728 bytes against 2097152. Parameters
    // such as the charset are kept in the result.
    const Case cases[] = {
        {tls + "/picture.png", "image/png"},
        {fmt::format("https://localhost:{}/picture.png", server.port()), "image/png"},
        {own + "/picture.png", "image/png"},
        {own + "/vector.svg", "image/svg+xml; charset=utf-8"},
        {other_host + "/picture.png", std::nullopt},
        {"data:image/png;base64,UE5HIQ==", std::nullopt},
        {"not an address", std::nullopt},
        {own + "/missing.png", std::nullopt},
        {own + "/text", std::nullopt},
        {own + "/capitals", std::nullopt},
        {own + "/untyped", std::nullopt},
        {own + "/odd-type", std::nullopt},
        {own + "/huge.png", std::nullopt},
        // Every hop meets the same rule.
        {own + "/to?" + tls + "/picture.png", "image/png"},
        {own + "/to?/picture.png", "image/png"},
        {own + "/to?" + other_host + "/picture.png", std::nullopt},
        {tls + "/to?" + other_host + "/picture.png", std::nullopt},
    };
    const auto api = client(plain.url("/"));
    // Must exist before the fetches, because it collects what they log.
    pimo_capture_core::log::Capture log;
    for (const Case& c : cases) {
        const auto image = api->fetch_image(c.address, kTwoMiB);
        EXPECT_EQ(image ? std::optional(image->content_type) : std::nullopt, c.content_type)
            << c.address;
        if (image) {
            // "PNG!" has 4 bytes and "<svg/>" has 6.
            EXPECT_EQ(image->bytes.size(), c.content_type == "image/png" ? 4u : 6u);
        }
    }
    // Nothing was requested from the other origin, and only refused hops were logged.
    for (const Received& request : plain.requests())
        EXPECT_NE(request.header("host"), fmt::format("localhost:{}", plain.port()));
    // The two lines come from the last two cases. An address refused at the start, a wrong type or
    // an oversized body is not logged.
    EXPECT_EQ(log.messages(kModule),
              std::vector<std::string>(
                  2, "cannot load an image: redirect to an address that is not allowed"));
}

TEST_F(FetchImageTest, GivesUpOnEndlessRedirectsAndUnreachableHosts) {
    const auto api = client(plain.url("/"));
    pimo_capture_core::log::Capture log;
    // The loop stays on the base's own origin, so each hop is allowed and the redirect count has
    // to stop it.
    EXPECT_FALSE(api->fetch_image(plain.url("/loop"), kTwoMiB));
    EXPECT_EQ(plain.requests().size(), 11u);  // the first address and ten redirects
    EXPECT_FALSE(
        api->fetch_image(fmt::format("https://127.0.0.1:{}/a.png", unused_port()), kTwoMiB));
    // The lines follow the order of the fetches. The first carries libcurl's wording; the rest of
    // the second depends on how the connection failed, so its prefix is enough.
    const auto lines = log.messages(kModule);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "cannot load an image: Maximum (10) redirects followed");
    EXPECT_TRUE(lines[1].starts_with("cannot load an image: ")) << lines[1];
}

}  // namespace
}  // namespace pimo_capture_api_client
