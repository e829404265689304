// The two token operations of the account service: a held access token while it is fresh, else
// one refresh shared by every caller that found it due.
#include "core/src/account/service.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_core::account::service {

namespace {
constexpr std::string_view kTarget = "pimo_capture_core::account::service::access";
}

bool AccountService::is_fresh(const AccessToken& token, SysTime now) {
    // A token with exactly 60 seconds left is refreshed.
    const auto soon = time::checked_add(now, 60);
    // With 61 seconds left, now + 60 is still before the expiry and the token is used. A sum past
    // the clock's range counts as due.
    return soon && *soon < token.expires_at;
}

std::expected<std::string, AccessError> AccountService::access_token(SysTime now) {
    std::unique_lock lock(inner_mutex_);
    // The wait gives up `inner_mutex_` while it sleeps and runs before `refresh_lock_` is taken;
    // holding that one here would block the restore being waited for.
    const bool restored = restored_.wait_for(
        lock, restore_wait_, [&] { return !std::holds_alternative<Restoring>(inner_.state); });
    if (!restored)
        return std::unexpected(AccessError::Unreachable);
    const auto* signed_in = std::get_if<SignedIn>(&inner_.state);
    if (!signed_in)
        return std::unexpected(AccessError::NotSignedIn);
    if (signed_in->token && is_fresh(*signed_in->token, now))
        return signed_in->token->value;
    // The lock order puts `refresh_lock_` before `inner_mutex_`, so this one is let go and taken
    // again, and `signed_in` must be looked up anew.
    lock.unlock();

    std::lock_guard refreshing(refresh_lock_);
    lock.lock();
    signed_in = std::get_if<SignedIn>(&inner_.state);
    if (!signed_in)
        return std::unexpected(AccessError::NotSignedIn);
    // Another caller may have refreshed while this one waited for the lock.
    if (signed_in->token && is_fresh(*signed_in->token, now))
        return signed_in->token->value;
    // A copy, used after the request to tell whether the same sign-in is still in place.
    const std::string sent = signed_in->refresh_token;
    lock.unlock();

    auto tokens = api_->refresh(sent);

    lock.lock();
    auto* current = std::get_if<SignedIn>(&inner_.state);
    if (!current || current->refresh_token != sent) {
        // Signed out (and maybe in again) meanwhile: the new refresh token would stay valid
        // unused.
        const bool still_signed_in = current != nullptr;
        lock.unlock();
        if (tokens)
            revoke(tokens->refresh_token);
        return std::unexpected(still_signed_in ? AccessError::Failed : AccessError::NotSignedIn);
    }
    if (tokens) {
        AccessToken token = make_token(*tokens, now);
        std::string value = token.value;
        current->token = std::move(token);
        current->refresh_token = std::move(tokens->refresh_token);
        // A snapshot shows `offline` but no tokens, so an ordinary refresh is not announced.
        const bool was_offline = current->offline;
        current->offline = false;
        if (was_offline)
            publish(lock);
        else
            lock.unlock();
        // Both branches above have released `inner_mutex_`, which `persist` locks itself. It
        // stores the new refresh token for the next launch.
        persist();
        return value;
    }
    switch (tokens.error().kind()) {
        case ApiError::Kind::Unreachable: {
            log::warn(kTarget, "cannot refresh the access token: {}", tokens.error().text());
            // Only the step from online to offline is announced. The refresh token is kept, so a
            // later call tries again.
            const bool was_offline = current->offline;
            current->offline = true;
            if (!was_offline)
                publish(lock);
            return std::unexpected(AccessError::Unreachable);
        }
        case ApiError::Kind::Rejected:
            inner_.state = SignedOut{};
            inner_.problem = AccountProblem::Expired;
            publish(lock);
            persist();
            return std::unexpected(AccessError::NotSignedIn);
        // The sign-in stays as it was, and the next call may refresh again.
        default:
            log::warn(kTarget, "cannot refresh the access token: {}", tokens.error());
            return std::unexpected(AccessError::Failed);
    }
}

std::expected<std::string, AccessError> AccountService::access_token_after_rejection(
    std::string_view rejected, SysTime now) {
    {
        std::lock_guard lock(inner_mutex_);
        auto* signed_in = std::get_if<SignedIn>(&inner_.state);
        // If two callers are refused with T1, the first drops it and fetches T2; the second finds
        // T2 held, leaves it alone and is given T2.
        if (signed_in && signed_in->token && signed_in->token->value == rejected)
            signed_in->token.reset();
    }
    return access_token(now);
}

}  // namespace pimo_capture_core::account::service
