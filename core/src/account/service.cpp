/*
 * Runs the sign-in as a state machine: restoring at launch, then signed out, waiting in the
 * browser, exchanging the code, or signed in. A change is made under `inner_mutex_`, announced
 * through `publish`, which releases that lock, and followed by `persist` where the stored account
 * may differ. Web requests run without `inner_mutex_`, so the state is looked at again before an
 * answer is applied. `restore` has to finish before `begin_sign_in` is accepted, and a callback
 * counts only while its sign-in still waits in the browser.
 */
#include "core/src/account/service.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "core/src/log.hpp"

namespace pimo_capture_core::account::service {

namespace {

constexpr std::string_view kTarget = "pimo_capture_core::account::service";

// Equal lengths, then every byte pair compared without stopping early: the time taken depends
// only on the length, so the state cannot be guessed a byte at a time.
bool same_state(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

AccountProblem problem_of_failed_redeem(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::Unreachable:
            return AccountProblem::Unreachable;
        case ApiError::Kind::Rejected:
            return AccountProblem::Rejected;
        // A server error, a rate limit or an unexpected answer gives the user nothing more precise
        // to act on, so they share one problem; the log line keeps the detail.
        default:
            return AccountProblem::Failed;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, AccessError error) {
    switch (error) {
        case AccessError::NotSignedIn:
            return out << "NotSignedIn";
        case AccessError::Unreachable:
            return out << "Unreachable";
        case AccessError::Failed:
            return out << "Failed";
    }
    return out;
}

AccountService::AccountService(std::shared_ptr<ports::AccountApi> api,
                               std::shared_ptr<ports::CredentialStore> credentials,
                               Listener on_change, std::chrono::milliseconds restore_wait)
    : api_(std::move(api)),
      credentials_(std::move(credentials)),
      on_change_(std::move(on_change)),
      restore_wait_(restore_wait) {}

AccountService::AccessToken AccountService::make_token(const ports::Tokens& tokens, SysTime now) {
    // A lifetime past the clock's range counts as already due.
    const auto expires_at = time::checked_add(now, std::max<std::int64_t>(tokens.expires_in, 0));
    // A lifetime of -5 is raised to 0 and expires at `now`, as an overflowing one does; either way
    // the next token request refreshes instead of using it.
    return AccessToken{tokens.access_token, expires_at.value_or(now)};
}

AccountSnapshot AccountService::snapshot_of_locked() const {
    AccountSnapshot snapshot;
    snapshot.problem = inner_.problem;
    snapshot.revision = inner_.revision;
    std::visit(
        [&](const auto& state) {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Restoring>)
                snapshot.phase = phase::Restoring{};
            else if constexpr (std::is_same_v<S, SignedOut>)
                snapshot.phase = phase::SignedOut{};
            else if constexpr (std::is_same_v<S, SignedIn>)
                snapshot.phase = phase::SignedIn{state.profile, state.offline};
            else  // both in-progress states show as signing in
                snapshot.phase = phase::SigningIn{};
        },
        inner_.state);
    return snapshot;
}

AccountSnapshot AccountService::snapshot() const {
    std::lock_guard lock(inner_mutex_);
    return snapshot_of_locked();
}

AccountSnapshot AccountService::publish(std::unique_lock<std::mutex>& lock) {
    // Stops at the largest value instead of wrapping, since a revision of 0 would look older than
    // what a window shows and be dropped.
    if (inner_.revision != UINT32_MAX)
        ++inner_.revision;
    AccountSnapshot published = snapshot_of_locked();
    // The copy is taken first and the lock released before the call, because a listener that calls
    // `snapshot` would otherwise wait for a mutex its own thread holds.
    lock.unlock();
    if (on_change_)
        on_change_(published);
    return published;
}

void AccountService::persist() {
    // Taken before the state is read, so writers queue up and the last one writes the newest
    // state; an older account cannot overwrite a later one.
    std::lock_guard stored_lock(stored_mutex_);
    std::optional<StoredAccount> target;
    {
        std::lock_guard lock(inner_mutex_);
        if (std::holds_alternative<Restoring>(inner_.state))
            return;
        if (const auto* in = std::get_if<SignedIn>(&inner_.state))
            target = StoredAccount{in->refresh_token, in->profile};
    }
    // Skips the write when the store already holds this account, or already holds nothing while
    // signed out.
    if (stored_.known && stored_.account == target)
        return;
    const Result<void> written =
        target ? credentials_->save_account(*target) : credentials_->delete_account();
    if (written) {
        stored_ = Stored{true, std::move(target)};
        return;
    }
    if (target)
        log::error(kTarget, "cannot store the sign-in; it ends with the app: {}", written.error());
    else
        log::error(kTarget, "cannot remove the stored sign-in: {}", written.error());
    // After a failed write the content is unknown, so the next `persist` writes again even if the
    // account has not changed.
    stored_ = Stored{};
}

AccountSnapshot AccountService::finish_restore(State state, std::optional<AccountProblem> problem) {
    std::unique_lock lock(inner_mutex_);
    if (!std::holds_alternative<Restoring>(inner_.state))
        return snapshot_of_locked();
    inner_.state = std::move(state);
    inner_.problem = problem;
    AccountSnapshot published = publish(lock);
    // Wakes the token requests that wait for the launch restore; the state has already left
    // `Restoring`, so their condition holds when they check it.
    restored_.notify_all();
    return published;
}

AccountSnapshot AccountService::restore(SysTime now) {
    // Keeps token refreshes out until the restore ends, and makes a second `restore` wait here and
    // then return the finished snapshot.
    std::lock_guard refreshing(refresh_lock_);
    {
        std::lock_guard lock(inner_mutex_);
        if (!std::holds_alternative<Restoring>(inner_.state))
            return snapshot_of_locked();
    }

    auto loaded = credentials_->load_account();
    if (!loaded) {
        // Only a missing credential store is shown to the user; another read failure is logged,
        // and `stored_` stays unknown so that a later `persist` does not skip its write.
        if (loaded.error().kind() == Error::Kind::NotSupported)
            return finish_restore(SignedOut{}, AccountProblem::Unsupported);
        log::warn(kTarget, "cannot read the stored account: {}", loaded.error());
        return finish_restore(SignedOut{}, std::nullopt);
    }
    {
        std::lock_guard lock(stored_mutex_);
        stored_ = Stored{true, *loaded};
    }
    if (!*loaded)
        return finish_restore(SignedOut{}, std::nullopt);

    StoredAccount& account = **loaded;
    auto tokens = api_->refresh(account.refresh_token);
    if (!tokens) {
        if (tokens.error().kind() == ApiError::Kind::Rejected) {
            AccountSnapshot published = finish_restore(SignedOut{}, AccountProblem::Expired);
            // The state is now signed out while `stored_` still has the account, so this deletes
            // the refused token from the store.
            persist();
            return published;
        }
        log::warn(kTarget, "signed in offline: {}", tokens.error());
        // Keeps the stored profile and refresh token without an access token, so the next token
        // request tries the service again. The store already matches and needs no write.
        return finish_restore(
            SignedIn{std::move(account.profile), std::move(account.refresh_token), {}, true},
            std::nullopt);
    }

    AccessToken token = make_token(*tokens, now);
    AccountProfile profile = std::move(account.profile);
    // A profile that cannot be loaded does not end the sign-in: the stored one stays in use.
    if (auto fetched = api_->profile(token.value))
        profile = std::move(*fetched);
    else
        log::warn(kTarget, "cannot load the account profile: {}", fetched.error());
    AccountSnapshot published = finish_restore(
        SignedIn{std::move(profile), std::move(tokens->refresh_token), std::move(token), false},
        std::nullopt);
    persist();
    return published;
}

Result<std::string> AccountService::begin_sign_in(std::span<const std::uint8_t, 64> random) {
    std::unique_lock lock(inner_mutex_);
    if (std::holds_alternative<Restoring>(inner_.state) ||
        std::holds_alternative<SignedIn>(inner_.state))
        return std::unexpected(Error::invalid_request("already signed in"));
    secrets::SignInSecrets secrets = secrets::SignInSecrets::create(random);
    // Makes no request, so it may run under the lock.
    std::string address = api_->sign_in_url(secrets.code_challenge, secrets.state);
    // The number tells sign-ins apart. If attempt 1 is exchanging its code when attempt 2 begins,
    // the answer for 1 finds another state or another number and is not applied.
    ++inner_.next_attempt;
    inner_.state = SigningIn{std::move(secrets), inner_.next_attempt};
    inner_.problem.reset();
    publish(lock);
    return address;
}

AccountSnapshot AccountService::cancel_sign_in() {
    std::unique_lock lock(inner_mutex_);
    if (!std::holds_alternative<SigningIn>(inner_.state) &&
        !std::holds_alternative<Redeeming>(inner_.state))
        return snapshot_of_locked();
    inner_.state = SignedOut{};
    inner_.problem.reset();
    return publish(lock);
}

bool AccountService::accepts_sign_in_callback(const SignInCallback& callback) const {
    std::lock_guard lock(inner_mutex_);
    const auto* signing_in = std::get_if<SigningIn>(&inner_.state);
    return signing_in && same_state(callback.state, signing_in->secrets.state);
}

std::optional<AccountSnapshot> AccountService::complete_sign_in(const SignInCallback& callback,
                                                                SysTime now) {
    std::unique_lock lock(inner_mutex_);
    const auto* signing_in = std::get_if<SigningIn>(&inner_.state);
    if (!signing_in || !same_state(callback.state, signing_in->secrets.state))
        return std::nullopt;
    const std::uint64_t attempt = signing_in->attempt;
    // Copied out because the next assignment destroys the `SigningIn` that `signing_in` points
    // into.
    const std::string verifier = signing_in->secrets.code_verifier;
    // Leaving `SigningIn` before the lock is released means a repeated callback is turned away, so
    // the code is sent once. Nothing is published, as both states look the same in a snapshot.
    inner_.state = Redeeming{attempt};
    lock.unlock();

    auto redeemed = api_->redeem(callback.code, verifier);

    lock.lock();
    const auto* redeeming = std::get_if<Redeeming>(&inner_.state);
    if (!redeeming || redeeming->attempt != attempt) {
        lock.unlock();
        // Nobody waits for this sign-in any more: end it at the service.
        if (redeemed)
            revoke(redeemed->tokens.refresh_token);
        return std::nullopt;
    }
    if (!redeemed) {
        log::warn(kTarget, "sign-in failed: {}", redeemed.error());
        inner_.state = SignedOut{};
        inner_.problem = problem_of_failed_redeem(redeemed.error());
        return publish(lock);
    }
    // `make_token` reads only the access token and the lifetime, so it may run after the refresh
    // token has been moved out.
    inner_.state = SignedIn{std::move(redeemed->profile), std::move(redeemed->tokens.refresh_token),
                            make_token(redeemed->tokens, now), false};
    inner_.problem.reset();
    AccountSnapshot published = publish(lock);
    persist();
    return published;
}

SignOutResult AccountService::sign_out() {
    std::unique_lock lock(inner_mutex_);
    auto* signed_in = std::get_if<SignedIn>(&inner_.state);
    if (!signed_in)
        return SignOutResult{std::nullopt, snapshot_of_locked()};
    // Taken before the assignment below destroys it. The caller revokes it later, so signing out
    // here does not wait for the service.
    std::string refresh_token = std::move(signed_in->refresh_token);
    inner_.state = SignedOut{};
    inner_.problem.reset();
    AccountSnapshot published = publish(lock);
    persist();
    return SignOutResult{std::move(refresh_token), std::move(published)};
}

void AccountService::revoke(std::string_view refresh_token) {
    if (auto ended = api_->sign_out(refresh_token); !ended)
        log::warn(kTarget, "cannot revoke the sign-in on the server: {}", ended.error());
}

}  // namespace pimo_capture_core::account::service
