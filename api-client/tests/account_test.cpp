/*
 * Exercises the account calls of the client against a local test server. A test installs a handler
 * with server.on, makes calls through client(), and then checks the returned value or the requests
 * the server recorded. Together the tests fix the exact request bodies, the headers and the error
 * texts, so a change of wording or of JSON layout in the client shows up here.
 */
#include <gtest/gtest.h>

#include "api-client/src/api_client.hpp"
#include "api-client/tests/support/client_fixture.hpp"

namespace pimo_capture_api_client {
namespace {

using namespace testing_support;
using pimo_capture_core::ports::Redeemed;
using pimo_capture_core::ports::Tokens;

// The token fields stand beside user, as the sign-in exchange answers them. The null avatarUrl
// must come out as an empty optional, the same as an absent one.
constexpr std::string_view kSignedIn =
    R"({"user":{"id":"u1","email":"a@example.com","name":"Ann","avatarUrl":null},)"
    R"("accessToken":"at","refreshToken":"rt","expiresIn":3600})";

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class AccountTest : public ClientTest {};

// Builds the address without any request, so no handler is installed.
TEST_F(AccountTest, SignInAddressCarriesTheChallengeAndState) {
    // The base address has a path and a query of its own: the path is replaced as a whole, while
    // tenant=7 stays in front of the added pairs.
    const auto api = client("https://api.example.com/prefix/path?tenant=7");
    // Form encoding shows in the challenge: the space becomes a plus sign and the plus sign
    // becomes %2B, while the hyphen and underscore stay. The slash in the state becomes %2F.
    EXPECT_EQ(api->sign_in_url("ab-_c d+e", "st/ate"),
              "https://api.example.com/auth/desktop/sign-in?tenant=7&code_challenge=ab-_c+d%2Be"
              "&code_challenge_method=S256&state=st%2Fate");
    // Empty values still produce their name and equals sign, and without an earlier query the
    // pairs start right after the question mark.
    EXPECT_EQ(client("https://api.example.com")->sign_in_url("", ""),
              "https://api.example.com/auth/desktop/sign-in?code_challenge=&code_challenge_method="
              "S256&state=");
}

TEST_F(AccountTest, RedeemSendsTheExchangeAndReadsTheSignedInAccount) {
    server.on([](Exchange& x) { x.respond_json(200, kSignedIn); });
    const auto redeemed = client()->redeem("the-code", "the-verifier");
    // Asserts rather than expects, because the next check dereferences the result.
    ASSERT_TRUE(redeemed) << redeemed.error();
    EXPECT_EQ(*redeemed,
              (Redeemed{Tokens{"at", "rt", 3600}, {"u1", "a@example.com", "Ann", std::nullopt}}));

    // Uses at, so that an absent request raises an exception instead of reading past the end.
    const Received request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/auth/desktop/token");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // Counts the bytes of the indented body below: 2 for the brace and its line feed, 22 for the
    // code line, 33 for the codeVerifier line and 1 for the closing brace make 58.
    EXPECT_EQ(request.header("content-length"), "58");
    EXPECT_EQ(request.body,
              "{\n  \"code\": \"the-code\",\n  \"codeVerifier\": \"the-verifier\"\n}");
    // The exchange happens before there is an access token, so no credentials header may be sent.
    EXPECT_FALSE(request.header("authorization"));
    // An Expect header would ask the server for an interim answer before the body is sent.
    EXPECT_FALSE(request.header("expect"));
}

// Runs all four calls against each answer, since they share the mapping of failure statuses but
// differ in how they read a successful body.
TEST_F(AccountTest, CallsMapStatusesAndBodiesToTheirErrors) {
    struct Case {
        int status;
        std::string body;
        std::string redeem;  // the outcome of each call for this answer
        std::string refresh;
        std::string profile;
        std::string sign_out;
    };
    const std::string rejected = "the account server refused the credentials";
    // Expected from the three calls that need a record when the status is 204; sign-out needs none
    // and succeeds.
    const std::string empty = "unexpected answer from the account server: empty response";
    const std::string ok = "ok";
    // Statuses fall into groups: 400, 401 and 403 are refusals, 429 and 503 count as unreachable,
    // 500 and 501 as server failures, 404 and 418 as unexpected. With 200 the body decides.
    // Sign-out takes any JSON value, even null, but fails on an empty body. For [1, 2] the token
    // and user records accept an array form and fail on its first element at column 2, while
    // SignedIn has no such form and fails at the bracket, column 1.
    const Case cases[] = {
        {400, "{}", rejected, rejected, rejected, rejected},
        {401, "{}", rejected, rejected, rejected, rejected},
        {403, "{}", rejected, rejected, rejected, rejected},
        {429, "{}", "the account server cannot be reached: HTTP 429 Too Many Requests",
         "the account server cannot be reached: HTTP 429 Too Many Requests",
         "the account server cannot be reached: HTTP 429 Too Many Requests",
         "the account server cannot be reached: HTTP 429 Too Many Requests"},
        {503, "", "the account server cannot be reached: HTTP 503 Service Unavailable",
         "the account server cannot be reached: HTTP 503 Service Unavailable",
         "the account server cannot be reached: HTTP 503 Service Unavailable",
         "the account server cannot be reached: HTTP 503 Service Unavailable"},
        {500, "{}", "the account server failed: HTTP 500", "the account server failed: HTTP 500",
         "the account server failed: HTTP 500", "the account server failed: HTTP 500"},
        {501, "{}", "the account server failed: HTTP 501", "the account server failed: HTTP 501",
         "the account server failed: HTTP 501", "the account server failed: HTTP 501"},
        {404, "{}", "unexpected answer from the account server: HTTP 404 Not Found",
         "unexpected answer from the account server: HTTP 404 Not Found",
         "unexpected answer from the account server: HTTP 404 Not Found",
         "unexpected answer from the account server: HTTP 404 Not Found"},
        {418, "{}", "unexpected answer from the account server: HTTP 418 I'm a teapot",
         "unexpected answer from the account server: HTTP 418 I'm a teapot",
         "unexpected answer from the account server: HTTP 418 I'm a teapot",
         "unexpected answer from the account server: HTTP 418 I'm a teapot"},
        {204, "", empty, empty, empty, ok},
        {200, "{}",
         "unexpected answer from the account server: unreadable response: json: missing field "
         "`user` at line 1 column 2",
         "unexpected answer from the account server: unreadable response: json: missing field "
         "`accessToken` at line 1 column 2",
         "unexpected answer from the account server: unreadable response: json: missing field "
         "`id` at line 1 column 2",
         ok},
        {200, "",
         "unexpected answer from the account server: unreadable response: json: EOF while "
         "parsing a value at line 1 column 0",
         "unexpected answer from the account server: unreadable response: json: EOF while "
         "parsing a value at line 1 column 0",
         "unexpected answer from the account server: unreadable response: json: EOF while "
         "parsing a value at line 1 column 0",
         "unexpected answer from the account server: unreadable response: json: EOF while "
         "parsing a value at line 1 column 0"},
        {200, "null",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "null, expected struct SignedIn at line 1 column 4",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "null, expected struct Tokens at line 1 column 4",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "null, expected struct User at line 1 column 4",
         ok},
        {200, "[1, 2]",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "sequence, expected struct SignedIn at line 1 column 1",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "integer `1`, expected a string at line 1 column 2",
         "unexpected answer from the account server: unreadable response: json: invalid type: "
         "integer `1`, expected a string at line 1 column 2",
         ok},
    };
    // Reduces results of different value types to one text, so that a single table can hold the
    // expectations for all four calls.
    auto outcome = [](const auto& result) {
        return result ? std::string("ok") : result.error().display();
    };
    const auto api = client();
    for (const Case& c : cases) {
        // One handler answers the four calls of this pass and is replaced in the next. It captures
        // the case by reference, which holds because the table outlives the loop.
        server.on([&](Exchange& x) { x.respond_json(c.status, c.body); });
        // Names the status and body in a failure message, as the checks below are the same lines
        // for every case.
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
        EXPECT_EQ(outcome(api->redeem("c", "v")), c.redeem);
        EXPECT_EQ(outcome(api->refresh("r")), c.refresh);
        EXPECT_EQ(outcome(api->profile("a")), c.profile);
        EXPECT_EQ(outcome(api->sign_out("r")), c.sign_out);
    }
}

TEST_F(AccountTest, RefreshProfileAndSignOutSendTheirRequests) {
    // Answers by request target, so one handler serves three different calls. Whatever is neither
    // the refresh nor the profile gets an empty 204, which is how the sign-out is answered.
    server.on([](Exchange& x) {
        const std::string& target = x.request().target;
        if (target == "/auth/refresh")
            x.respond_json(200, R"({"accessToken":"a2","refreshToken":"r2","expiresIn":60})");
        else if (target == "/users/me")
            x.respond_json(200, R"({"id":"u1","email":"a@example.com"})");
        else
            x.respond(204);
    });
    const auto api = client();
    // The quotation mark inside the token checks that the body is escaped; the request check below
    // expects it with a backslash.
    EXPECT_EQ(api->refresh("r\"1"), (Tokens{"a2", "r2", 60}));
    // The answer leaves out name and avatarUrl, and both must arrive as empty optionals instead of
    // failing as missing fields.
    EXPECT_EQ(api->profile("a1"),
              (pimo_capture_core::account::AccountProfile{"u1", "a@example.com", {}, {}}));
    EXPECT_TRUE(api->sign_out("r2"));

    const auto requests = server.requests();
    // The indexing below needs exactly three entries, so a different count ends the test here.
    // They are recorded in the order of the calls: refresh, profile, sign-out.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "{\n  \"refreshToken\": \"r\\\"1\"\n}");
    // Of the three calls only the profile carries a bearer token; refresh and sign-out put the
    // refresh token in the body instead.
    EXPECT_FALSE(requests[0].header("authorization"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer a1");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/auth/sign-out");
    EXPECT_EQ(requests[2].body, "{\n  \"refreshToken\": \"r2\"\n}");
    EXPECT_FALSE(requests[2].header("authorization"));
}

// Points the client at a local port taken to have no listener, so each request fails before there
// is any HTTP status to map.
TEST_F(AccountTest, AnUnreachableServiceFailsEveryCallButTheSignInAddress) {
    const auto api = client(fmt::format("https://127.0.0.1:{}/", unused_port()));
    using Kind = pimo_capture_core::account::ApiError::Kind;
    // Compares the kind and not the text, which may carry connection details.
    EXPECT_EQ(api->redeem("c", "v").error().kind(), Kind::Unreachable);
    EXPECT_EQ(api->refresh("r").error().kind(), Kind::Unreachable);
    EXPECT_EQ(api->profile("a").error().kind(), Kind::Unreachable);
    EXPECT_EQ(api->sign_out("r").error().kind(), Kind::Unreachable);
    // The sign-in address is only put together as text, so it succeeds with no server. The check
    // stops before the port, which differs from run to run.
    EXPECT_TRUE(api->sign_in_url("c", "s").starts_with("https://127.0.0.1:"));
}

}  // namespace
}  // namespace pimo_capture_api_client
