// The account service: restores the stored sign-in at launch, runs the browser sign-in with a
// proof key, keeps the refresh token in the credential store, hands fresh access tokens to the
// share functions (one refresh in flight however many callers find the token due), signs out,
// and announces every change as an `AccountSnapshot`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/account.hpp"
#include "core/src/account/secrets.hpp"
#include "core/src/error.hpp"
#include "core/src/ports/account.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::account::service {

using time::SysTime;

// What the application read from the sign-in callback address.
struct SignInCallback {
    std::string code;
    std::string state;
};

// Why no access token can be had.
enum class AccessError : std::uint8_t {
    // No sign-in, a sign-in still in the browser, or the stored sign-in ended.
    NotSignedIn,
    // The service could not be reached, or the launch restore did not finish in time.
    Unreachable,
    // The refresh failed otherwise, or the sign-in changed while refreshing.
    Failed,
};

std::ostream& operator<<(std::ostream& out, AccessError error);

// What `sign_out` gives: the old refresh token, to be passed to `revoke`, when there was a
// sign-in; and the snapshot.
struct SignOutResult {
    std::optional<std::string> refresh_token;
    AccountSnapshot snapshot;
};

class AccountService {
  public:
    // Called with each published snapshot on the thread that made the change, with no lock of
    // the service but possibly its refresh lock held: it may call `snapshot` only.
    using Listener = std::function<void(const AccountSnapshot&)>;

    // Starts `Restoring`; nothing is called or published. `restore_wait` bounds how long a token
    // request waits for the launch restore.
    AccountService(std::shared_ptr<ports::AccountApi> api,
                   std::shared_ptr<ports::CredentialStore> credentials, Listener on_change,
                   std::chrono::milliseconds restore_wait = std::chrono::seconds(30));

    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // The current snapshot; the revision is not raised.
    AccountSnapshot snapshot() const;

    // Checks the stored sign-in once at launch; later calls only return the snapshot.
    AccountSnapshot restore(SysTime now);

    // Starts a browser sign-in (replacing one under way) and returns the address of the sign-in
    // page; `Error::InvalidRequest` "already signed in" while restoring or signed in.
    Result<std::string> begin_sign_in(std::span<const std::uint8_t, 64> random);

    // Abandons a sign-in under way; otherwise changes nothing.
    AccountSnapshot cancel_sign_in();

    // Whether the callback belongs to the sign-in waiting in the browser. Changes nothing.
    bool accepts_sign_in_callback(const SignInCallback& callback) const;

    // Redeems the callback's code. Nothing when the callback is not for the sign-in under way or
    // that sign-in was abandoned or replaced meanwhile; otherwise the published snapshot.
    std::optional<AccountSnapshot> complete_sign_in(const SignInCallback& callback, SysTime now);

    // Forgets the sign-in here; the caller passes a returned token to `revoke`.
    SignOutResult sign_out();

    // Ends a refresh token at the service; a failure is only logged.
    void revoke(std::string_view refresh_token);

    // A valid access token for a share call, refreshed when it has 60 seconds or less left.
    std::expected<std::string, AccessError> access_token(SysTime now);

    // For a caller whose call was refused with `rejected`: drops that token if it is still the
    // one held, then answers as `access_token` does.
    std::expected<std::string, AccessError> access_token_after_rejection(std::string_view rejected,
                                                                         SysTime now);

  private:
    struct AccessToken {
        std::string value;
        SysTime expires_at;
    };
    struct Restoring {};
    struct SignedOut {};
    // The browser is open on the sign-in page; the secrets wait for the callback.
    struct SigningIn {
        secrets::SignInSecrets secrets;
        std::uint64_t attempt = 0;
    };
    // A callback was accepted and its code is being exchanged.
    struct Redeeming {
        std::uint64_t attempt = 0;
    };
    struct SignedIn {
        AccountProfile profile;
        std::string refresh_token;
        std::optional<AccessToken> token;
        // The service could not be reached; no access token is held.
        bool offline = false;
    };
    using State = std::variant<Restoring, SignedOut, SigningIn, Redeeming, SignedIn>;

    struct Inner {
        State state = Restoring{};
        std::uint64_t next_attempt = 0;
        std::uint32_t revision = 0;
        std::optional<AccountProblem> problem;
    };

    // What the credential store is known to hold: unknown, nothing, or an account.
    struct Stored {
        bool known = false;
        std::optional<StoredAccount> account;
    };

    static AccessToken make_token(const ports::Tokens& tokens, SysTime now);
    static bool is_fresh(const AccessToken& token, SysTime now);
    AccountSnapshot snapshot_of_locked() const;
    // Called with `inner_mutex_` held through `lock`; raises the revision, releases the lock,
    // then tells the listener.
    AccountSnapshot publish(std::unique_lock<std::mutex>& lock);
    // Makes the credential store match the state.
    void persist();
    AccountSnapshot finish_restore(State state, std::optional<AccountProblem> problem);

    std::shared_ptr<ports::AccountApi> api_;
    std::shared_ptr<ports::CredentialStore> credentials_;
    Listener on_change_;
    std::chrono::milliseconds restore_wait_;

    // Locks in the order refresh_lock_, stored_mutex_, inner_mutex_; never an earlier one while
    // holding a later one.
    // Guards nothing: held for the whole restore and the slow path of a token request, so one
    // refresh is in flight at a time.
    std::mutex refresh_lock_;
    std::mutex stored_mutex_;  // guards stored_, held across a credential-store write
    Stored stored_;
    mutable std::mutex inner_mutex_;  // guards inner_; held only for short steps
    Inner inner_;
    std::condition_variable restored_;  // with inner_mutex_: the launch restore finished
};

}  // namespace pimo_capture_core::account::service
