// The ports of the web service's account and sharing calls and of the system's credential
// store. The web service client implements `AccountApi` and `ShareApi`, the platform adapter
// `CredentialStore`; every operation blocks its caller and may run on many threads at once.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/account.hpp"
#include "core/src/error.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_core::ports {

using account::AccountProfile;
using account::ApiError;
using account::StoredAccount;

// What the service hands out when a sign-in code is redeemed or a refresh token is used. No
// JSON form: the access token is never stored, the refresh token only inside a `StoredAccount`.
struct Tokens {
    // Short-lived, sent with every share call.
    std::string access_token;
    // Long-lived; a refresh returns a new one that replaces the old.
    std::string refresh_token;
    // Seconds the access token stays valid, counted from its receipt.
    std::int64_t expires_in = 0;
    bool operator==(const Tokens&) const = default;
};

// A redeemed sign-in code: the tokens and who signed in.
struct Redeemed {
    Tokens tokens;
    AccountProfile profile;
    bool operator==(const Redeemed&) const = default;
};

// The system's credential store, which keeps the signed-in account between launches.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // None when nothing is stored and also when what is stored cannot be read; an error only
    // when the store itself fails, `Error::NotSupported` when this system cannot keep a sign-in.
    virtual Result<std::optional<StoredAccount>> load_account() = 0;
    // Replaces whatever was stored.
    virtual Result<void> save_account(const StoredAccount& account) = 0;
    // Nothing is stored afterwards; removing a missing item succeeds.
    virtual Result<void> delete_account() = 0;
};

// The web service's account calls.
class AccountApi {
  public:
    virtual ~AccountApi() = default;
    // The address of the sign-in page, carrying both values; makes no request, never fails.
    virtual std::string sign_in_url(std::string_view code_challenge, std::string_view state) = 0;
    // `ApiError::Rejected` for a code the service refuses.
    virtual std::expected<Redeemed, ApiError> redeem(std::string_view code,
                                                     std::string_view code_verifier) = 0;
    // The tokens' refresh token replaces the old one; `ApiError::Rejected` means the refresh
    // token is no longer valid.
    virtual std::expected<Tokens, ApiError> refresh(std::string_view refresh_token) = 0;
    // `ApiError::Rejected` when the access token is refused.
    virtual std::expected<AccountProfile, ApiError> profile(std::string_view access_token) = 0;
    // Ends the refresh token at the service.
    virtual std::expected<void, ApiError> sign_out(std::string_view refresh_token) = 0;
};

// The web service's share calls; each takes the access token first. `ApiError::Rejected` from
// any of them means the token was refused.
class ShareApi {
  public:
    virtual ~ShareApi() = default;
    // `progress` is called during the upload only, on a thread of the implementation's choosing;
    // when it answers false the upload stops with `ApiError::Cancelled`.
    virtual std::expected<share::SharedFile, ApiError> share_png(
        std::string_view access_token, std::span<const std::uint8_t> png,
        const share::UploadProgress& progress) = 0;
    // The new lifetime counts from now.
    virtual std::expected<share::SharedFile, ApiError> set_share_expiry(
        std::string_view access_token, std::string_view id, share::ShareExpiry expiry) = 0;
    // Newest first; `before` is the previous page's `next`.
    virtual std::expected<share::SharePage, ApiError> list_shares(
        std::string_view access_token, const std::optional<std::string>& before) = 0;
    // Succeeds also when the share is already gone.
    virtual std::expected<void, ApiError> delete_share(std::string_view access_token,
                                                       std::string_view id) = 0;
};

}  // namespace pimo_capture_core::ports
