// The account service over doubles of the web service and the credential store: launch restore,
// browser sign-in, token refreshes shared by concurrent callers, sign-out, and what reaches the
// store, the listener and the log.
#include "core/src/account/service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/account_doubles.hpp"

namespace pimo_capture_core::account::service {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAccountApi;
using test_support::FakeCredentialStore;
using test_support::test_profile;

// Token requests log under a target of their own. The tests compare the whole list of messages of
// one target, so a line logged under the other one would fail them.
constexpr std::string_view kTarget = "pimo_capture_core::account::service";
constexpr std::string_view kAccessTarget = "pimo_capture_core::account::service::access";

// Passed to every call that takes a time, so whether a token is due depends only on the lifetime
// it was issued with and not on how long a test runs.
const SysTime kNow = SysTime(1'800'000'000s);

// The number 0 lies below the first token the double issues, `refresh-1`, and the old profile
// values show whether a result came from the store or from the web service.
const StoredAccount kStored{"refresh-0", {"u-1", "old@example.com", "Old", std::nullopt}};

// Repeatable bytes instead of random ones: the same seed gives the same sign-in secrets again, and
// seeds 1 and 2 give different ones. Values wrap at 256, so with seed 1 byte 0 is 31 and byte 33
// is 262 - 256 = 6.
std::array<std::uint8_t, 64> random_bytes(std::uint8_t seed) {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return bytes;
}

// Holds the web service inside one call until released.
struct Gate {
    // A promise can be fulfilled only once, so a gate serves a single call. A second `pass` would
    // throw.
    std::promise<void> entered;
    std::promise<void> release;
    // Initialized from `release`, so it must stay declared after it.
    std::shared_future<void> released = release.get_future().share();

    // Reports the arrival before blocking. A test that has waited for `entered` therefore knows
    // the service is inside the call and has not seen its answer yet.
    void pass() {
        entered.set_value();
        released.wait();
    }
};

// Builds a service on the two doubles and records what it publishes. `api` and `store` are
// declared before `service` because its initializer hands them over. A test that replaces a double
// must call `make_service` again, since the running service keeps the one it was given.
class AccountServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeAccountApi> api = std::make_shared<FakeAccountApi>();
    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
    log::Capture log;
    std::unique_ptr<AccountService> service = make_service();

    // `wait` limits how long a token request waits for the launch restore to end. The long default
    // keeps slow machines from running into it, and a test of the timeout passes a short one.
    std::unique_ptr<AccountService> make_service(std::chrono::milliseconds wait = 30s) {
        return std::make_unique<AccountService>(
            api, store,
            [this](const AccountSnapshot& snapshot) {
                // Some tests drive the service from other threads, so the listener may run on one
                // of them while the test thread reads the list.
                std::lock_guard lock(mutex_);
                published_.push_back(snapshot);
            },
            wait);
    }

    // Returns a copy made under the lock, so a caller can go through it while the service
    // publishes more.
    std::vector<AccountSnapshot> published() const {
        std::lock_guard lock(mutex_);
        return published_;
    }

    // Signs in through the browser with tokens valid for `expires_in` seconds from `kNow`.
    void sign_in(std::int64_t expires_in = 3600) {
        // `begin_sign_in` is refused until a restore has ended. If the test has restored already,
        // this second call changes nothing.
        service->restore(kNow);
        const std::string address = service->begin_sign_in(random_bytes(1)).value();
        api->on_redeem = [this, expires_in](std::string_view) {
            return ports::Redeemed{api->issue(expires_in), test_profile()};
        };
        // The callback must carry the state of the sign-in begun last, which the double recorded
        // when the address was built.
        ASSERT_TRUE(service->complete_sign_in({"code", api->sign_ins().back().state}, kNow));
        // The handler captures this call's lifetime, so it is removed to give later redeems the
        // double's own answer.
        api->on_redeem = nullptr;
        EXPECT_NE(address.find(api->sign_ins().back().state), std::string::npos);
    }

    // Starts a sign-in and redeems its callback on another thread, which `gate` holds inside the
    // redeem.
    std::future<std::optional<AccountSnapshot>> redeem_held(Gate& gate, SignInCallback& callback) {
        // The caller must set `gate.release` before it waits for the result. The future of
        // `std::async` also waits in its destructor, so a gate left closed would hang the test.
        service->restore(kNow);
        service->begin_sign_in(random_bytes(1)).value();
        callback = {"code", api->sign_ins().back().state};
        api->on_redeem = [this, &gate](std::string_view) {
            gate.pass();
            return ports::Redeemed{api->issue(), test_profile()};
        };
        // The callback is captured by copy, so the thread does not share the caller's object. The
        // gate is used by reference and must outlive the returned future.
        auto redeem = std::async(std::launch::async, [this, callback] {
            return service->complete_sign_in(callback, kNow);
        });
        // Returning only after the redeem was entered lets the caller act at a known point: the
        // request is out and its answer is pending.
        gate.entered.get_future().wait();
        return redeem;
    }

    AccountPhase phase() const { return service->snapshot().phase; }

  private:
    // Mutable because the const `published` has to lock it.
    mutable std::mutex mutex_;
    std::vector<AccountSnapshot> published_;
};

// Each row sets what the store and the web service answer at launch, then checks the phase, the
// problem, what the store holds afterwards, the requests made and the warnings logged.
TEST_F(AccountServiceTest, RestoreTable) {
    struct Case {
        const char* name;
        std::optional<StoredAccount> stored;
        std::optional<Error> load_error;
        std::optional<ApiError> refresh_error;
        std::optional<ApiError> profile_error;
        AccountPhase phase;
        std::optional<AccountProblem> problem;
        std::optional<StoredAccount> stored_after;
        int requests;
        std::vector<std::string> warnings;
    };
    const AccountProfile fresh = test_profile();
    // Only a refusal by the server removes the stored account. An unreadable store or an
    // unreachable server leaves it for the next launch. A failed profile request does not undo the
    // refresh: the new refresh token is stored with the old profile. Requests count the refresh
    // and the profile load, so a refresh that fails ends at 1.
    const Case cases[] = {
        {"nothing stored",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         phase::SignedOut{},
         std::nullopt,
         std::nullopt,
         0,
         {}},
        {"store unsupported",
         std::nullopt,
         Error::not_supported(),
         std::nullopt,
         std::nullopt,
         phase::SignedOut{},
         AccountProblem::Unsupported,
         std::nullopt,
         0,
         {}},
        {"store failed",
         kStored,
         Error::platform("locked"),
         std::nullopt,
         std::nullopt,
         phase::SignedOut{},
         std::nullopt,
         kStored,
         0,
         {"cannot read the stored account: platform error: locked"}},
        {"refresh refused",
         kStored,
         std::nullopt,
         ApiError::rejected(),
         std::nullopt,
         phase::SignedOut{},
         AccountProblem::Expired,
         std::nullopt,
         1,
         {}},
        {"unreachable",
         kStored,
         std::nullopt,
         ApiError::unreachable("timed out"),
         std::nullopt,
         phase::SignedIn{kStored.profile, true},
         std::nullopt,
         kStored,
         1,
         {"signed in offline: the account server cannot be reached: timed out"}},
        {"refreshed",
         kStored,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         phase::SignedIn{fresh, false},
         std::nullopt,
         StoredAccount{"refresh-1", fresh},
         2,
         {}},
        {"profile failed",
         kStored,
         std::nullopt,
         std::nullopt,
         ApiError::server_failed(500),
         phase::SignedIn{kStored.profile, false},
         std::nullopt,
         StoredAccount{"refresh-1", kStored.profile},
         2,
         {"cannot load the account profile: the account server failed: HTTP 500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New doubles for each row restart the request counts and the token numbers, so each
        // successful row can expect `refresh-1`.
        api = std::make_shared<FakeAccountApi>();
        store = std::make_shared<FakeCredentialStore>(c.stored);
        store->fail_load(c.load_error);
        // Without an error in the row the handler stays unset and the double answers with success.
        if (c.refresh_error)
            api->on_refresh = [&](std::string_view) { return std::unexpected(*c.refresh_error); };
        if (c.profile_error)
            api->on_profile = [&](std::string_view) { return std::unexpected(*c.profile_error); };
        log.clear();
        service = make_service();
        // The list of snapshots belongs to the fixture and grows over the rows, so only the
        // difference made by this row is compared.
        const std::size_t before = published().size();

        EXPECT_EQ(service->snapshot(), (AccountSnapshot{phase::Restoring{}, std::nullopt, 0}));
        const AccountSnapshot restored = service->restore(kNow);
        // Revision 1 after revision 0 means the whole restore was published as one change, with no
        // step in between.
        EXPECT_EQ(restored, (AccountSnapshot{c.phase, c.problem, 1}));
        EXPECT_EQ(published().size(), before + 1);
        EXPECT_EQ(store->held(), c.stored_after);
        EXPECT_EQ(api->requests(), c.requests);
        EXPECT_EQ(log.messages(kTarget), c.warnings);

        // A second restore reads nothing and changes nothing.
        EXPECT_EQ(service->restore(kNow), restored);
        EXPECT_EQ(store->loads(), 1);
        EXPECT_EQ(api->requests(), c.requests);
    }
}

// Follows one sign-in from the address to the stored account, with wrong callbacks tried before
// the right one.
TEST_F(AccountServiceTest, SignsInThroughTheBrowserWithTheVerifierOfTheChallenge) {
    service->restore(kNow);
    const std::string address = service->begin_sign_in(random_bytes(1)).value();
    const auto sign_in = api->sign_ins().at(0);
    EXPECT_EQ(address, api->sign_in_url(sign_in.code_challenge, sign_in.state));
    EXPECT_EQ(service->snapshot(), (AccountSnapshot{phase::SigningIn{}, std::nullopt, 2}));

    // A state that differs in its last character, one with a character too many and an empty one
    // catch a comparison that stops early or accepts a prefix. The choice between A and B makes
    // the last character differ whatever it was.
    std::string wrong_last = sign_in.state;
    wrong_last.back() = wrong_last.back() == 'A' ? 'B' : 'A';
    for (const std::string& state : {wrong_last, sign_in.state + "A", std::string()}) {
        EXPECT_FALSE(service->accepts_sign_in_callback({"code", state}));
        EXPECT_FALSE(service->complete_sign_in({"code", state}, kNow));
    }
    // A callback with a wrong state is dropped before the code is sent, and the sign-in stays open
    // for the right one.
    EXPECT_EQ(api->requests(), 0);

    ASSERT_TRUE(service->accepts_sign_in_callback({"code", sign_in.state}));
    const auto done = service->complete_sign_in({"code", sign_in.state}, kNow);
    ASSERT_TRUE(done);
    // Revision 3 counts the restore, the start of the sign-in and its completion. The wrong
    // callbacks added nothing.
    EXPECT_EQ(*done, (AccountSnapshot{phase::SignedIn{test_profile(), false}, std::nullopt, 3}));
    // The seed is the same as for the address, so creating the secrets again gives the verifier
    // that belongs to the challenge sent there.
    const std::string verifier = api->redeemed_verifiers().at(0);
    EXPECT_EQ(secrets::SignInSecrets::create(random_bytes(1)).code_verifier, verifier);
    EXPECT_EQ(store->held(), (StoredAccount{"refresh-1", test_profile()}));
    EXPECT_EQ(service->access_token(kNow), "access-1");

    // Signed in, a new sign-in is refused and nothing is published.
    const auto count = published().size();
    const auto refused = service->begin_sign_in(random_bytes(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid request: already signed in");
    EXPECT_EQ(published().size(), count);
}

// The initial phase refuses a sign-in with the same error as a signed-in one, because a stored
// account may still turn up.
TEST_F(AccountServiceTest, BeginSignInIsRefusedWhileRestoring) {
    EXPECT_EQ(service->begin_sign_in(random_bytes(1)).error(),
              Error::invalid_request("already signed in"));
    EXPECT_TRUE(published().empty());
}

// Starting again is allowed while a sign-in is open. It replaces the expected state, so the
// address opened first can no longer complete.
TEST_F(AccountServiceTest, ASecondSignInReplacesTheFirst) {
    service->restore(kNow);
    service->begin_sign_in(random_bytes(1)).value();
    service->begin_sign_in(random_bytes(2)).value();
    const auto sign_ins = api->sign_ins();
    EXPECT_FALSE(service->accepts_sign_in_callback({"code", sign_ins[0].state}));
    EXPECT_TRUE(service->accepts_sign_in_callback({"code", sign_ins[1].state}));
}

// Maps the redeem errors to the problems the pages show: an error that is neither a refusal nor a
// connection failure becomes `Failed`, and the details go to the log only.
TEST_F(AccountServiceTest, AFailedRedeemSignsOutWithItsProblem) {
    struct Case {
        ApiError error;
        AccountProblem problem;
    };
    const Case cases[] = {
        {ApiError::rejected(), AccountProblem::Rejected},
        {ApiError::unreachable("no route"), AccountProblem::Unreachable},
        {ApiError::server_failed(500), AccountProblem::Failed},
        {ApiError::unexpected("empty response"), AccountProblem::Failed},
    };
    // One restore is enough for all rows, since each failure ends signed out, where the next
    // sign-in may begin.
    service->restore(kNow);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        log.clear();
        service->begin_sign_in(random_bytes(1)).value();
        api->on_redeem = [&](std::string_view) { return std::unexpected(c.error); };
        const auto done = service->complete_sign_in({"code", api->sign_ins().back().state}, kNow);
        // A failed redeem still returns a snapshot. An empty result means that the callback was
        // ignored or its sign-in was cancelled.
        ASSERT_TRUE(done);
        EXPECT_EQ(done->phase, AccountPhase(phase::SignedOut{}));
        EXPECT_EQ(done->problem, c.problem);
        EXPECT_EQ(log.messages(kTarget),
                  std::vector<std::string>{"sign-in failed: " + c.error.display()});
    }
    EXPECT_EQ(store->writes(), 0);

    // The next action clears the problem.
    EXPECT_EQ(service->begin_sign_in(random_bytes(1)).has_value(), true);
    EXPECT_EQ(service->snapshot().problem, std::nullopt);
}

TEST_F(AccountServiceTest, ACallbackRepeatedDuringItsRedeemIsIgnoredWithoutARequest) {
    Gate gate;
    SignInCallback callback;
    auto first = redeem_held(gate, callback);

    // The first callback uses up the expected state when its redeem starts, although the phase
    // stays `SigningIn` until the answer arrives.
    EXPECT_FALSE(service->accepts_sign_in_callback(callback));
    EXPECT_FALSE(service->complete_sign_in(callback, kNow));
    // The single request is the redeem held in the gate. A second one would send the same code
    // twice.
    EXPECT_EQ(api->requests(), 1);
    EXPECT_EQ(phase(), AccountPhase(phase::SigningIn{}));

    gate.release.set_value();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(phase(), AccountPhase(phase::SignedIn{test_profile(), false}));
}

// The cancel wins over an answer that arrives later: the tokens are returned to the server and the
// account is not stored.
TEST_F(AccountServiceTest, ACancelDuringTheRedeemRevokesTheUnusedSignIn) {
    Gate gate;
    SignInCallback callback;
    auto redeem = redeem_held(gate, callback);

    // The cancel returns while the redeem is still held, so it does not wait for the request.
    EXPECT_EQ(service->cancel_sign_in().phase, AccountPhase(phase::SignedOut{}));
    gate.release.set_value();

    EXPECT_FALSE(redeem.get());
    EXPECT_EQ(phase(), AccountPhase(phase::SignedOut{}));
    // The double issues `refresh-1` only after the release, when the sign-in it belongs to is
    // already gone.
    EXPECT_EQ(api->revoked(), std::vector<std::string>{"refresh-1"});
    EXPECT_EQ(store->writes(), 0);
}

// Signing out ends the account locally and returns the refresh token. Telling the server is a
// separate call to `revoke`, which the caller makes with that token.
TEST_F(AccountServiceTest, SignOutReturnsTheRefreshTokenAndRemovesTheStoredAccount) {
    service->restore(kNow);
    const auto count = published().size();
    // With nobody signed in there is no token to return and no change to publish.
    const SignOutResult nothing = service->sign_out();
    EXPECT_FALSE(nothing.refresh_token);
    EXPECT_EQ(published().size(), count);

    sign_in();
    const SignOutResult out = service->sign_out();
    EXPECT_EQ(out.refresh_token, "refresh-1");
    EXPECT_EQ(out.snapshot.phase, AccountPhase(phase::SignedOut{}));
    EXPECT_EQ(published().back(), out.snapshot);
    EXPECT_EQ(store->held(), std::nullopt);
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::NotSignedIn);

    service->revoke(*out.refresh_token);
    // From here the server fails to revoke. The failure is only logged, as the account has already
    // left the store and the snapshot.
    api->on_sign_out = [](std::string_view) {
        return std::unexpected(ApiError::server_failed(502));
    };
    service->revoke("refresh-9");
    // The double notes a token before it answers, so the failed attempt is listed too.
    EXPECT_EQ(api->revoked(), (std::vector<std::string>{"refresh-1", "refresh-9"}));
    EXPECT_EQ(log.messages(kTarget),
              std::vector<std::string>{"cannot revoke the sign-in on the server: the account "
                                       "server failed: HTTP 502"});
}

TEST_F(AccountServiceTest, ATokenIsRefreshedWhenItHasSixtySecondsOrLessLeft) {
    struct Case {
        std::int64_t expires_in;
        bool refreshed;
    };
    // The limit is inclusive: 61 seconds left keeps the token, 60 renews it. Zero and negative
    // lifetimes are due at once. `INT64_MAX` seconds past `kNow` does not fit in 64 bits, and such
    // a token counts as due instead of wrapping around.
    const Case cases[] = {{61, false}, {60, true}, {0, true}, {-5, true}, {INT64_MAX, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_in);
        api = std::make_shared<FakeAccountApi>();
        store = std::make_shared<FakeCredentialStore>();
        service = make_service();
        sign_in(c.expires_in);
        // Comparing the result with a text also checks that it holds a token, since a result
        // holding an error equals no text.
        EXPECT_EQ(service->access_token(kNow), c.refreshed ? "access-2" : "access-1");
        EXPECT_EQ(api->refreshed().size(), c.refreshed ? 1u : 0u);
    }
}

TEST_F(AccountServiceTest, TwoCallersWithADueTokenShareOneRefresh) {
    // A lifetime of 0 makes the token due on the first request.
    sign_in(0);
    // The latch lets both callers go only when both threads have arrived, so that their requests
    // overlap.
    std::latch start(2);
    api->on_refresh = [&](std::string_view) {
        // Gives the other caller time to queue behind this refresh.
        std::this_thread::sleep_for(50ms);
        return api->issue();
    };
    auto call = [&] {
        start.arrive_and_wait();
        return service->access_token(kNow);
    };
    auto a = std::async(std::launch::async, call);
    auto b = std::async(std::launch::async, call);
    EXPECT_EQ(a.get(), "access-2");
    EXPECT_EQ(b.get(), "access-2");
    // The second caller takes the token the first one fetched. A refresh of its own would show up
    // here as a second entry.
    EXPECT_EQ(api->refreshed(), std::vector<std::string>{"refresh-1"});
    EXPECT_EQ(store->held()->refresh_token, "refresh-2");
}

// A launch without a connection keeps the stored account, and a later token request brings it
// online without a new sign-in.
TEST_F(AccountServiceTest, AnOfflineSignInComesOnlineAtTheNextRefresh) {
    store = std::make_shared<FakeCredentialStore>(kStored);
    service = make_service();
    api->on_refresh = [](std::string_view) {
        return std::unexpected(ApiError::unreachable("no route"));
    };
    EXPECT_EQ(service->restore(kNow).phase, AccountPhase(phase::SignedIn{kStored.profile, true}));

    // Still unreachable: logged with the carried text, and published only once.
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::Unreachable);
    // The access target carries only the detail of the unreachable error, without the prefix that
    // the restore warning has.
    EXPECT_EQ(log.messages(kAccessTarget),
              std::vector<std::string>{"cannot refresh the access token: no route"});
    // The one snapshot is that of the restore. The account was offline before the second failure,
    // so there was no change to publish.
    EXPECT_EQ(published().size(), 1u);

    api->on_refresh = nullptr;
    EXPECT_EQ(service->access_token(kNow), "access-1");
    // Only `offline` changes. A refresh made for a token does not load the profile again, so the
    // stored one stays.
    EXPECT_EQ(published().back(),
              (AccountSnapshot{phase::SignedIn{kStored.profile, false}, std::nullopt, 2}));
    EXPECT_EQ(store->held(), (StoredAccount{"refresh-1", kStored.profile}));
}

// Three kinds of refresh failure follow each other in one sign-in, and only the refusal ends it.
TEST_F(AccountServiceTest, RefreshFailuresLaterInTheSignIn) {
    sign_in(0);
    const auto count = published().size();

    api->on_refresh = [](std::string_view) { return std::unexpected(ApiError::unreachable("x")); };
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::Unreachable);
    // Going offline is a visible change and is published once, under the same sign-in.
    EXPECT_EQ(published().size(), count + 1);
    EXPECT_EQ(phase(), AccountPhase(phase::SignedIn{test_profile(), true}));

    api->on_refresh = [](std::string_view) {
        return std::unexpected(ApiError::server_failed(500));
    };
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::Failed);
    // A server failure is reported to the caller and logged, but it neither changes the phase nor
    // publishes anything.
    EXPECT_EQ(published().size(), count + 1);
    EXPECT_EQ(log.messages(kAccessTarget).back(),
              "cannot refresh the access token: the account server failed: HTTP 500");

    api->on_refresh = [](std::string_view) { return std::unexpected(ApiError::rejected()); };
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::NotSignedIn);
    // The service has published `count` snapshots up to the sign-in, one for going offline and one
    // for this end. The revision rises by one with each, hence `count + 2`.
    EXPECT_EQ(service->snapshot(), (AccountSnapshot{phase::SignedOut{}, AccountProblem::Expired,
                                                    static_cast<std::uint32_t>(count + 2)}));
    EXPECT_EQ(store->held(), std::nullopt);
}

// The sign-out happens while the refresh is held, so the answer brings tokens for an account that
// is no longer signed in.
TEST_F(AccountServiceTest, ARefreshThatOutlivesItsSignInIsRevoked) {
    sign_in(0);
    Gate gate;
    api->on_refresh = [&](std::string_view) {
        gate.pass();
        return api->issue();
    };
    auto token = std::async(std::launch::async, [&] { return service->access_token(kNow); });
    gate.entered.get_future().wait();
    // Sign-out does not wait for the refresh and returns the token it knows, `refresh-1`.
    EXPECT_EQ(service->sign_out().refresh_token, "refresh-1");
    gate.release.set_value();

    EXPECT_EQ(token.get().error(), AccessError::NotSignedIn);
    // The late answer brought `refresh-2`, which sign-out could not return. The service revokes it
    // itself and does not write it to the store.
    EXPECT_EQ(api->revoked(), std::vector<std::string>{"refresh-2"});
    EXPECT_EQ(store->held(), std::nullopt);
}

TEST_F(AccountServiceTest, TokenRequestsWithoutASignIn) {
    // No restore runs at first, so the request waits out its limit. With 50 ms instead of the
    // default 30 s the test stays short.
    service = make_service(50ms);
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::Unreachable);

    service->restore(kNow);
    // Once the restore has ended, the answer is that nobody is signed in. A sign-in still open in
    // the browser counts the same.
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::NotSignedIn);
    service->begin_sign_in(random_bytes(1)).value();
    EXPECT_EQ(service->access_token(kNow).error(), AccessError::NotSignedIn);
    EXPECT_EQ(api->requests(), 0);
}

// Pages may ask for a token before the launch restore has ended. They must get its result and not
// an early refusal.
TEST_F(AccountServiceTest, ATokenRequestWaitsForTheLaunchRestore) {
    store = std::make_shared<FakeCredentialStore>(kStored);
    service = make_service();
    Gate gate;
    api->on_refresh = [&](std::string_view) {
        gate.pass();
        return api->issue();
    };
    auto restore = std::async(std::launch::async, [&] { return service->restore(kNow); });
    // The restore must be inside its refresh before the token request starts, so the request meets
    // the `Restoring` phase or the finished result.
    gate.entered.get_future().wait();
    auto token = std::async(std::launch::async, [&] { return service->access_token(kNow); });
    // The release may come before or after the request starts to wait. Both orders give
    // `access-1`.
    gate.release.set_value();
    EXPECT_EQ(token.get(), "access-1");
    restore.get();
    // The request used the token the restore had fetched and did not send a refresh of its own.
    EXPECT_EQ(api->refreshed().size(), 1u);
}

// The caller names the token the server refused. If another one is current by now, that one is
// returned, so late reports of an old token cause no further refresh.
TEST_F(AccountServiceTest, AfterARejectionOnlyTheRejectedTokenIsRefreshed) {
    sign_in();
    EXPECT_EQ(service->access_token_after_rejection("access-0", kNow), "access-1");
    EXPECT_TRUE(api->refreshed().empty());
    // `access-1` has an hour left, so it is the rejection and not the expiry that forces this
    // refresh.
    EXPECT_EQ(service->access_token_after_rejection("access-1", kNow), "access-2");
    EXPECT_EQ(api->refreshed(), std::vector<std::string>{"refresh-1"});
}

// The account stays usable in memory when the store cannot be written. The warning says what is
// lost: the sign-in does not survive the app.
TEST_F(AccountServiceTest, AFailedStoreWriteKeepsTheSignInAndIsTriedAgain) {
    store->fail_writes(Error::platform("keyring locked"));
    sign_in(0);
    EXPECT_EQ(phase(), AccountPhase(phase::SignedIn{test_profile(), false}));
    EXPECT_EQ(log.messages(kTarget),
              std::vector<std::string>{"cannot store the sign-in; it ends with the app: platform "
                                       "error: keyring locked"});

    store->fail_writes(std::nullopt);
    // The due token brings `refresh-2`, and storing it also makes up for the write that failed at
    // sign-in.
    EXPECT_EQ(service->access_token(kNow), "access-2");
    EXPECT_EQ(store->held(), (StoredAccount{"refresh-2", test_profile()}));

    // A refresh that hands back the same refresh token writes nothing.
    const int writes = store->writes();
    // Echoes the refresh token it was sent, so the stored account would not change.
    api->on_refresh = [](std::string_view sent) {
        return ports::Tokens{"access-3", std::string(sent), 0};
    };
    EXPECT_EQ(service->access_token_after_rejection("access-2", kNow), "access-3");
    EXPECT_EQ(store->writes(), writes);
}

// Runs through the paths that log or publish around a token, then searches all texts for the
// secrets.
TEST_F(AccountServiceTest, NoTokenOrSecretReachesALogLineOrASnapshot) {
    api->on_sign_out = [](std::string_view) { return std::unexpected(ApiError::rejected()); };
    store->fail_writes(Error::platform("locked"));
    sign_in(0);
    // The two answers lead through both ends of a failed refresh: first offline with a warning,
    // then signed out.
    api->on_refresh = [](std::string_view) { return std::unexpected(ApiError::unreachable("x")); };
    (void)service->access_token(kNow);
    api->on_refresh = [](std::string_view) { return std::unexpected(ApiError::rejected()); };
    (void)service->access_token(kNow);
    service->revoke("refresh-1");

    std::vector<std::string> texts;
    for (const auto& record : log.records())
        texts.push_back(record.message);
    for (const auto& snapshot : published())
        texts.push_back(json::write(snapshot).value());
    // Guards against an empty pass: if the capture or the listener collected nothing, the search
    // below would find nothing either.
    ASSERT_GE(texts.size(), 5u);
    const auto sign_in = api->sign_ins().at(0);
    const std::string verifier = api->redeemed_verifiers().at(0);
    // The double's tokens begin with `access-` or `refresh-`, so the prefixes cover all their
    // numbers. The hyphen matters: the log message "cannot refresh the access token" contains both
    // words legitimately.
    for (const std::string& text : texts) {
        for (const std::string_view secret :
             {std::string_view("access-"), std::string_view("refresh-"),
              std::string_view(sign_in.state), std::string_view(verifier)})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace pimo_capture_core::account::service
