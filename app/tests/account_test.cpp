// The browser sign-in and the account commands against a local HTTPS web service: the service
// check before the browser opens, the hand-back link and where it returns, and the picture.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "api-client/src/url.hpp"
#include "app/src/account/account.hpp"
#include "app/tests/support/web_service_fixture.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::account {
namespace {

using namespace pimo_capture_api_client::testing_support;
using pimo_capture_core::log::Level;
using testing::eventually;
using testing::rejected;
using testing::resolved;
namespace phase = pimo_capture_core::account::phase;

constexpr std::string_view kTarget = "pimo_capture_lib::account";

// Plays the web service for the tests: a health check, a token exchange that signs in the same
// user each time, a picture and a sign-out, with 404 for other targets. The user's picture address
// points back at this server, so its fetches can be counted.
class AccountTest : public testing::WebServiceTest {
  protected:
    AccountTest() {
        server.on([this](Exchange& x) {
            const std::string& target = x.request().target;
            if (target == "/health")
                return x.respond_json(200, R"({"service":"pimo-api"})");
            if (target == "/auth/desktop/token")
                return x.respond_json(
                    200,
                    R"({"user":{"id":"u1","email":"a@example.com","name":"Ann","avatarUrl":")" +
                        server.url("/avatar.png") +
                        R"("},"accessToken":"at","refreshToken":"rt","expiresIn":3600})");
            if (target == "/avatar.png")
                return x.respond(200, {{"Content-Type", "image/png"}}, "PNG bytes");
            if (target == "/auth/sign-out")
                return x.respond(204);
            x.respond(404);
        });
    }

    // The state of the sign-in page the browser was last sent to.
    std::string last_state() {
        // Empty when no page was opened, or when the last address does not parse or has no state.
        // Tests read it after each sign-in, because only the latest address is looked at.
        auto sent = opened();
        if (sent.empty())
            return {};
        auto address = pimo_capture_api_client::url::Url::parse(sent.back());
        return address && address->query() ? query_param(*address->query(), "state").value_or("")
                                           : "";
    }

    // The state is form-encoded, but the code goes in as given, so a test must pass one that needs
    // no encoding. The single slash after the scheme matters: with two, "auth" would be the host
    // and not part of the path.
    std::string callback(std::string_view state, std::string_view code = "c0de") {
        return fmt::format("app.pimo.capture:/auth/callback?code={}&state={}", code,
                           pimo_capture_api_client::url::form_urlencode(state));
    }

    bool signed_in() {
        return std::holds_alternative<phase::SignedIn>(account().service().snapshot().phase);
    }
    // Compares the whole target, so a request with a query string counts only if the query is
    // given too.
    std::size_t requests_to(std::string_view target) {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.target == target ? 1 : 0;
        return count;
    }
};

// The account's lines of one level; announcements that cannot reach a page (none is mounted
// here) come at other levels whenever the account changes.
std::vector<std::string> lines(const pimo_capture_core::log::Capture& log, Level level) {
    std::vector<std::string> found;
    for (const auto& record : log.records())
        if (record.level == level && record.target == kTarget)
            found.push_back(record.message);
    return found;
}

TEST(SignInLink, QueryValuesAreTheFirstExactKeyFormDecoded) {
    struct Case {
        std::string_view query;
        std::string_view name;
        std::optional<std::string> value;
    };
    // In order: %2B decodes to a plus and a plus to a space; "codes" does not match "code", and
    // the first of two equal keys wins; a key without "=" is present but empty; case matters;
    // broken escapes stay as written; an empty query has no keys.
    const Case cases[] = {
        {"code=a%2Bb+c&state=s", "code", "a+b c"},
        {"codes=1&code=2&code=3", "code", "2"},
        {"state", "state", ""},
        {"Code=1", "code", std::nullopt},
        {"code=%zz%4", "code", "%zz%4"},
        {"", "code", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

TEST_F(AccountTest, AServiceThatIsDownOpensNothing) {
    // The address uses a port with no service behind it, so the check made before opening the
    // browser has to fail.
    const auto port = unused_port();
    const auto base = fmt::format("https://127.0.0.1:{}/", port);
    start(client(base));
    // Capturing begins after start, so lines logged during start-up do not enter the count of
    // warnings below.
    pimo_capture_core::log::Capture log;
    EXPECT_EQ(call("sign_in", R"({"from":{"kind":"settings"}})"),
              rejected(R"({"kind":"unreachable"})"));
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(std::holds_alternative<phase::SignedOut>(account().service().snapshot().phase));
    const auto warnings = lines(log, Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("not opening sign-in at " + base + ": ")) << warnings[0];
}

TEST_F(AccountTest, OnlyTheCallbackOfTheSignInUnderWayCompletesIt) {
    start();
    // With no sign-in under way, cancelling answers the unchanged snapshot and is not an error.
    const auto before = account().service().snapshot();
    EXPECT_EQ(call("cancel_sign_in"), resolved(*pimo_capture_core::json::write(before)));

    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"settings"}})"), resolved("null"));
    const std::string first = last_state();
    // A second sign-in is allowed while the first waits and takes its place with a fresh state.
    // The different origin, sharedLinks after settings, lets the return below show which attempt
    // was completed.
    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"sharedLinks"}})"), resolved("null"));
    const std::string second = last_state();
    ASSERT_EQ(opened().size(), 2u);
    EXPECT_TRUE(opened()[0].starts_with(server.url("/auth/desktop/sign-in?")));
    ASSERT_NE(first, second);

    pimo_capture_core::log::Capture log;
    // Another scheme or path, a link without state or code: not callbacks.
    for (std::string link : {"https://127.0.0.1/auth/callback?code=c&state=" + second,
                             std::string("app.pimo.capture://auth/callback?code=c&state=") + second,
                             std::string("app.pimo.capture:/auth/callback?code=c"),
                             std::string("app.pimo.capture:/auth/callback?state=") + second})
        on_sign_in_link(account_, *tasks_, link);
    // One warning for each of the four links. They carry the second attempt's state where they
    // have one, so the refusal comes from the link's form and not from an unknown state.
    EXPECT_EQ(lines(log, Level::Warn),
              std::vector<std::string>(4, "ignoring a link that is not a sign-in callback"));
    log.clear();
    // The first attempt's late callback leaves the second waiting, its origin kept.
    on_sign_in_link(account_, *tasks_, callback(first));
    // A well-formed callback with an outdated state is logged as information, not as a warning
    // like the malformed links.
    EXPECT_TRUE(log.contains(Level::Info, kTarget, "ignoring an unrelated sign-in callback"));
    EXPECT_TRUE(std::holds_alternative<phase::SigningIn>(account().service().snapshot().phase));
    EXPECT_TRUE(returns().empty());

    on_sign_in_link(account_, *tasks_, callback(second));
    // The return is checked at once, but the signed-in phase is waited for, because the code is
    // exchanged for tokens in the background.
    EXPECT_EQ(returns(), std::vector<std::string>{"shared"});
    ASSERT_TRUE(eventually([this] { return signed_in(); }));
    const auto redeemed = server.requests();
    // Exactly one exchange shows that neither the malformed links nor the first attempt's callback
    // sent a code to the service.
    ASSERT_EQ(requests_to("/auth/desktop/token"), 1u);
    // Neither the code nor the state reached a log line.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find("c0de"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(second), std::string::npos) << record.message;
    }

    // Once signed in, another attempt is refused before the browser is touched, so the count of
    // opened pages stays at 2.
    EXPECT_EQ(call("sign_in", R"({"from":{"kind":"settings"}})"),
              rejected(R"({"kind":"internal","message":"invalid request: already signed in"})"));
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(AccountTest, TheHandBackReturnsToTheShareWindowOnlyWhileItsJobWaits) {
    start();
    // Job 9 no longer waits: Settings opens at Account, and no share goes on.
    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"share","job":9}})"), resolved("null"));
    // Replaces the attempt for job 9 before any callback arrives, so the hand-back concerns job 4
    // alone.
    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"share","job":4}})"), resolved("null"));
    on_sign_in_link(account_, *tasks_, callback(last_state()));
    // Waits for both entries: the share window comes back first, and the share itself goes on
    // after it.
    ASSERT_TRUE(eventually([this] { return returns().size() == 2; }));
    EXPECT_EQ(returns(), (std::vector<std::string>{"share 4", "continue 4"}));
    EXPECT_TRUE(signed_in());

    ASSERT_EQ(call("sign_out"), resolved("null"));
    EXPECT_TRUE(std::holds_alternative<phase::SignedOut>(account().service().snapshot().phase));
    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"share","job":9}})"), resolved("null"));
    on_sign_in_link(account_, *tasks_, callback(last_state()));
    ASSERT_TRUE(eventually([this] { return signed_in(); }));
    // The list grows over the whole test, so the first two entries are from job 4. Job 9 adds
    // "share 9" and then "account" where job 4 had "continue 4".
    EXPECT_EQ(returns(), (std::vector<std::string>{"share 4", "continue 4", "share 9", "account"}));
}

TEST_F(AccountTest, ThePictureIsFetchedOnceAndDroppedOnSignOut) {
    start();
    // Without a signed-in user there is no picture to give.
    EXPECT_EQ(account().picture(), std::nullopt);
    ASSERT_EQ(call("sign_in", R"({"from":{"kind":"settings"}})"), resolved("null"));
    on_sign_in_link(account_, *tasks_, callback(last_state()));
    ASSERT_TRUE(eventually([this] { return signed_in(); }));
    // The second round must be answered from the copy kept by the first, which the single request
    // counted below proves.
    for (int i = 0; i < 2; ++i) {
        auto picture = account().picture();
        ASSERT_TRUE(picture);
        EXPECT_EQ(std::string(picture->bytes.begin(), picture->bytes.end()), "PNG bytes");
        EXPECT_EQ(picture->content_type, "image/png");
    }
    EXPECT_EQ(requests_to("/avatar.png"), 1u);
    // Through the route as the pages ask for it.
    auto route = shell::protocol::registry(app_).get().account_picture;
    // The route gives a picture too, and the unchanged count shows that it uses the same kept
    // copy.
    ASSERT_TRUE(route && route());
    EXPECT_EQ(requests_to("/avatar.png"), 1u);

    // Signing out succeeds at once even with the service gone; the stored sign-in is deleted.
    server.on([](Exchange& x) { x.close(); });
    // The server now closes each connection without an answer, so this result cannot depend on a
    // reply from it.
    ASSERT_EQ(call("sign_out"), resolved("null"));
    EXPECT_EQ(keyring_->held(), std::nullopt);
    // The kept copy must go with the account; otherwise the picture fetched above would still be
    // given after sign-out.
    EXPECT_EQ(account().picture(), std::nullopt);
}

}  // namespace
}  // namespace pimo_capture_lib::account
