// The share functions over a real account service (signed in through doubles of the web service
// and the credential store) and a double of the share port; expiry choices and web links.
#include "core/src/share.hpp"

#include <gtest/gtest.h>

#include "core/src/account/service.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/account_doubles.hpp"

namespace pimo_capture_core::share {
namespace {

using namespace std::chrono_literals;
using account::ApiError;
using test_support::FakeAccountApi;
using test_support::FakeCredentialStore;
using test_support::FakeShareApi;
using test_support::ShareCall;

// Passed to log.messages to pick out the records of the share code; checks on log.records() look
// at the whole capture instead.
constexpr std::string_view kTarget = "pimo_capture_core::share";
// A fixed time handed to each call, so that whether a token has expired does not depend on the
// machine's clock.
const SysTime kNow = SysTime(1'800'000'000s);
const std::vector<std::uint8_t> kPng{0x89, 'P', 'N', 'G'};

// Joins a real account service to doubles of what lies around it, so the tests steer failures
// through api.fail and account_api->on_refresh and then look at the recorded calls. Members are
// built in the order declared: account_api has to come before account, whose initializer uses it.
class ShareTest : public ::testing::Test {
  protected:
    // Shared because the account service takes the pointer as well, while the tests go on using it
    // to change refreshes and count them.
    std::shared_ptr<FakeAccountApi> account_api = std::make_shared<FakeAccountApi>();
    FakeShareApi api;
    log::Capture log;
    // Restored with a stored account, so that it holds "access-1" for an hour.
    account::service::AccountService account{
        account_api,
        std::make_shared<FakeCredentialStore>(
            account::StoredAccount{"refresh-0", test_support::test_profile()}),
        nullptr};

    // Restoring makes the first refresh, which yields "access-1"; counts of refreshes in the tests
    // include it. The log is cleared afterwards so that checks for an empty log concern only the
    // test's own calls.
    void SetUp() override {
        account.restore(kNow);
        log.clear();
    }

    // The callback's true lets the upload go on; the cancellation test passes one that returns
    // false.
    std::expected<SharedFile, ShareError> share() {
        return share_png(account, api, kPng, kNow, [](float) { return true; });
    }

    // Tokens in call order, refused calls included, which makes a retry visible as a second entry.
    std::vector<std::string> tokens_sent() const {
        std::vector<std::string> tokens;
        for (const ShareCall& call : api.calls())
            tokens.push_back(call.token);
        return tokens;
    }
};

TEST_F(ShareTest, SignedOutNothingIsSentOrLogged) {
    // The service was signed in by SetUp, so this leaves it without a token and the share has to
    // fail before it reaches the port.
    account.sign_out();
    EXPECT_EQ(share().error(), ShareError::Kind::NotSignedIn);
    EXPECT_TRUE(api.calls().empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ShareTest, ARefusedTokenIsRetriedOnceWithAFreshOne) {
    // A returned error makes the double refuse the call and nullopt lets it succeed. Only the
    // first token is refused, so the retry with "access-2" gets through.
    api.fail = [](const ShareCall& call) -> std::optional<ApiError> {
        if (call.token == "access-1")
            return ApiError::rejected();
        return std::nullopt;
    };
    EXPECT_EQ(share(), api.file);
    EXPECT_EQ(tokens_sent(), (std::vector<std::string>{"access-1", "access-2"}));
    // The argument recorded for an upload is its size: 4 bytes of kPng, so the second attempt
    // carries the whole image again.
    EXPECT_EQ(api.calls()[1].argument, "4");
    EXPECT_TRUE(log.records().empty());

    // Another caller meets the token already replaced: no second refresh.
    EXPECT_EQ(list_shares(account, api, std::nullopt, kNow), api.page);
    // One refresh came from SetUp and one from the retry. The listing added none, since it started
    // with "access-2".
    EXPECT_EQ(account_api->refreshed().size(), 2u);
}

TEST_F(ShareTest, FinalFailuresMapToShareErrorsWithOneWarning) {
    struct Case {
        ApiError error;
        ShareError expected;
        std::vector<std::string> warnings;
    };
    // The rejected row stands for a refusal that outlasts the retry: the fresh token is refused as
    // well, and the result is Failed with a single warning, not one per attempt. The wait of 30 is
    // carried into the share error, and a missing wait stays missing. Cancelling is the one
    // outcome here that logs nothing.
    const Case cases[] = {
        {ApiError::unreachable("timed out"),
         ShareError::Kind::Unreachable,
         {"cannot share an image: the account server cannot be reached: timed out"}},
        {ApiError::server_failed(500),
         ShareError::Kind::Failed,
         {"cannot share an image: the account server failed: HTTP 500"}},
        {ApiError::rejected(),
         ShareError::Kind::Failed,
         {"cannot share an image: the account server refused the credentials"}},
        {ApiError::too_large(),
         ShareError::Kind::TooLarge,
         {"cannot share an image: too large for the account server"}},
        {ApiError::too_many_requests(30),
         ShareError::too_many_uploads(30),
         {"cannot share an image: too many requests"}},
        {ApiError::too_many_requests(std::nullopt),
         ShareError::too_many_uploads(std::nullopt),
         {"cannot share an image: too many requests"}},
        {ApiError::cancelled(), ShareError::Kind::Cancelled, {}},
        {ApiError::unexpected("empty response"),
         ShareError::Kind::Failed,
         {"cannot share an image: unexpected answer from the account server: empty response"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        // The cases share one fixture and one log, so without this a case would also see the
        // warnings of those before it.
        log.clear();
        api.fail = [&](const ShareCall&) { return c.error; };
        EXPECT_EQ(share().error(), c.expected);
        EXPECT_EQ(log.messages(kTarget), c.warnings);
    }
    // The wait is kept in the error's value but left out of its text.
    EXPECT_EQ(ShareError::too_many_uploads(30).display(), "too many uploads");
}

TEST_F(ShareTest, ACancelledUploadIsNotLogged) {
    // Here the cancellation starts from the progress callback, not from an error set on the double
    // as in the table above.
    const auto shared = share_png(account, api, kPng, kNow, [](float) { return false; });
    EXPECT_EQ(shared.error(), ShareError::Kind::Cancelled);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ShareTest, ATokenFailureAfterARefusalEndsTheCallUnlogged) {
    api.fail = [](const ShareCall&) { return ApiError::rejected(); };
    // Set after SetUp has restored the account, so "access-1" is still there for the first attempt
    // and only the refresh after the refusal fails.
    account_api->on_refresh = [](std::string_view) {
        return std::unexpected(ApiError::unreachable("no route"));
    };
    EXPECT_EQ(share().error(), ShareError::Kind::Unreachable);
    // Without a fresh token there is no second upload, and the caller gets the refresh's error,
    // Unreachable, in place of the refusal.
    EXPECT_EQ(api.calls().size(), 1u);
    EXPECT_TRUE(log.messages(kTarget).empty());
}

TEST_F(ShareTest, EachFunctionSendsItsArgumentsAndNamesItsAction) {
    api.page.next = "cursor-2";
    EXPECT_EQ(list_shares(account, api, std::nullopt, kNow)->next, "cursor-2");
    EXPECT_EQ(list_shares(account, api, "cursor-2", kNow)->next, "cursor-2");
    EXPECT_EQ(set_share_expiry(account, api, "s1", ShareExpiry::SevenDays, kNow), api.file);
    EXPECT_TRUE(delete_share(account, api, "s1", kNow));
    std::vector<std::pair<std::string, std::string>> sent;
    for (const ShareCall& call : api.calls())
        sent.emplace_back(call.operation, call.argument);
    // A first page is asked for with an empty argument and a later one with its cursor. A change
    // of expiry is recorded as the share's id and the short name of the choice, so SevenDays on
    // "s1" appears as "s1 7d".
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                        {"list_shares", ""},
                        {"list_shares", "cursor-2"},
                        {"set_share_expiry", "s1 7d"},
                        {"delete_share", "s1"},
                    }));

    // The sent calls were compared above, so these further ones do not disturb that list. Their
    // results are dropped because only the wording of each warning matters here.
    api.fail = [](const ShareCall&) { return ApiError::server_failed(500); };
    (void)list_shares(account, api, std::nullopt, kNow);
    (void)set_share_expiry(account, api, "s1", ShareExpiry::Never, kNow);
    (void)delete_share(account, api, "s1", kNow);
    EXPECT_EQ(log.messages(kTarget),
              (std::vector<std::string>{
                  "cannot list the shares: the account server failed: HTTP 500",
                  "cannot change a link's expiry: the account server failed: HTTP 500",
                  "cannot delete a share: the account server failed: HTTP 500",
              }));
}

TEST(ShareExpiry, BetweenPicksTheNearestChoice) {
    const SysTime created = SysTime(1'700'000'000s);
    // The cast is needed because chrono does not convert a floating-point duration to whole
    // nanoseconds implicitly. Fractions let the cases sit just beside a boundary.
    auto after_days = [&](double days) {
        return created + std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(days * 86'400));
    };
    struct Case {
        double days;
        ShareExpiry expected;
    };
    // The boundaries are the midpoints between neighbouring choices: (1 + 7) / 2 = 4 days and (7 +
    // 30) / 2 = 18.5 days. An exact midpoint goes to the longer choice, so 3.99 gives one day and
    // 4 gives seven. Times outside the range take the nearest end: 365 days gives thirty, and an
    // hour before creation gives one day.
    const Case cases[] = {
        {1, ShareExpiry::OneDay},         {3.99, ShareExpiry::OneDay},
        {4, ShareExpiry::SevenDays},      {7, ShareExpiry::SevenDays},
        {18.49, ShareExpiry::SevenDays},  {18.5, ShareExpiry::ThirtyDays},
        {30, ShareExpiry::ThirtyDays},    {365, ShareExpiry::ThirtyDays},
        {-1.0 / 24, ShareExpiry::OneDay},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expiry_between(created, after_days(c.days)), c.expected) << c.days;
    // No expiry time means Never; a distant one does not, as the 365-day case shows.
    EXPECT_EQ(expiry_between(created, std::nullopt), ShareExpiry::Never);
}

TEST(ShareExpiry, IsWrittenAndReadByItsShortName) {
    // Paired by index with the names below, so both arrays need the same order, and the loop's
    // bound of 4 has to grow with them.
    const ShareExpiry all[] = {ShareExpiry::OneDay, ShareExpiry::SevenDays, ShareExpiry::ThirtyDays,
                               ShareExpiry::Never};
    const char* names[] = {"1d", "7d", "30d", "never"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expiry_name(all[i]), names[i]);
        EXPECT_EQ(json::write(all[i]).value(), fmt::format("\"{}\"", names[i]));
    }
    // The object form, with the name as key and null as value, is read as well, though writing
    // gives the plain string.
    EXPECT_EQ(json::read<ShareExpiry>(R"({"30d":null})").value(), ShareExpiry::ThirtyDays);
    EXPECT_EQ(json::read<ShareExpiry>(R"("30")").error().message(),
              "unknown variant `30`, expected one of `1d`, `7d`, `30d`, `never`");
}

TEST(IsWebLink, AcceptsOnlyHttpLinksThatOpenWhatTheyShow) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    const Case cases[] = {
        {"https://share.example.com/s1", true},
        {"HTTPS://share.example.com/s1", true},
        {"hTtP://x", true},
        {"http://", false},
        {"http:///path", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"example.com/s1", false},
        {"https://example.com/a?next=http://b", true},
        {"javascript://%0aalert(1)", false},
        // Hidden or splitting characters anywhere would open something other than what shows.
        {"https://example.com/a b", false},
        {"https://example.com/\t", false},
        {"https://example.com/\n--new-window", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},      // next line (C1)
        {"https://example.com/\xe2\x80\xae", false},  // right-to-left override
        {"https://example.com/\xe3\x80\x80", false},  // ideographic space
        {"https://example.com/\xff", false},          // not UTF-8
        {"https://b\xc3\xbc"
         "cher.example/",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_web_link(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pimo_capture_core::share
