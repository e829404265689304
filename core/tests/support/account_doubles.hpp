// Test doubles of the account and sharing ports: a credential store in memory, and a web
// service whose answers a test scripts with functions (which may block, to stage races) and whose
// calls it records.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ports/account.hpp"

namespace pimo_capture_core::test_support {

using account::AccountProfile;
using account::ApiError;
using account::StoredAccount;
using ports::Redeemed;
using ports::Tokens;

// A profile with every field set.
AccountProfile test_profile();

class FakeCredentialStore final : public ports::CredentialStore {
  public:
    explicit FakeCredentialStore(std::optional<StoredAccount> held = std::nullopt);

    Result<std::optional<StoredAccount>> load_account() override;
    Result<void> save_account(const StoredAccount& account) override;
    Result<void> delete_account() override;

    // What the store holds now.
    std::optional<StoredAccount> held() const;
    // The failure the next operations of that kind give, until cleared.
    void fail_load(std::optional<Error> error);
    void fail_writes(std::optional<Error> error);
    int loads() const;
    // Saves and removals, successful or not.
    int writes() const;

  private:
    mutable std::mutex mutex_;  // guards every field
    std::optional<StoredAccount> held_;
    std::optional<Error> load_error_;
    std::optional<Error> write_error_;
    int loads_ = 0;
    int writes_ = 0;
};

// Without a script, `redeem` and `refresh` issue "access-N" and "refresh-N" (N counting the
// tokens issued from 1) valid for an hour with `test_profile`, and the other calls succeed.
class FakeAccountApi final : public ports::AccountApi {
  public:
    // Scripts; set them before the service is used from several threads.
    std::function<std::expected<Redeemed, ApiError>(std::string_view code)> on_redeem;
    std::function<std::expected<Tokens, ApiError>(std::string_view refresh_token)> on_refresh;
    std::function<std::expected<AccountProfile, ApiError>(std::string_view access)> on_profile;
    std::function<std::expected<void, ApiError>(std::string_view refresh_token)> on_sign_out;

    std::string sign_in_url(std::string_view code_challenge, std::string_view state) override;
    std::expected<Redeemed, ApiError> redeem(std::string_view code,
                                             std::string_view code_verifier) override;
    std::expected<Tokens, ApiError> refresh(std::string_view refresh_token) override;
    std::expected<AccountProfile, ApiError> profile(std::string_view access_token) override;
    std::expected<void, ApiError> sign_out(std::string_view refresh_token) override;

    // The next tokens the default scripts would issue.
    Tokens issue(std::int64_t expires_in = 3600);

    // What was sent, in order.
    struct SignIn {
        std::string code_challenge;
        std::string state;
    };
    std::vector<SignIn> sign_ins() const;
    std::vector<std::string> redeemed_verifiers() const;
    std::vector<std::string> refreshed() const;
    std::vector<std::string> profiles_asked() const;
    std::vector<std::string> revoked() const;
    // Every request that goes to the network (all but `sign_in_url`).
    int requests() const;

  private:
    mutable std::mutex mutex_;  // guards the records and the token counter
    int issued_ = 0;
    std::vector<SignIn> sign_ins_;
    std::vector<std::string> verifiers_;
    std::vector<std::string> refreshed_;
    std::vector<std::string> profiles_;
    std::vector<std::string> revoked_;
};

// One call of the share port as the fake saw it.
struct ShareCall {
    std::string operation;  // "share_png", "set_share_expiry", "list_shares", "delete_share"
    std::string token;
    // The PNG's size, the id and the expiry's name, the cursor ("" for none), or the id.
    std::string argument;
};

// Records every call, then fails it as `fail` says or answers `file` or `page`; `share_png` first
// reports the whole image sent to the progress callback, and stops when it answers false.
class FakeShareApi final : public ports::ShareApi {
  public:
    // The failure for the call, or none to succeed.
    std::function<std::optional<ApiError>(const ShareCall& call)> fail;
    share::SharedFile file;
    share::SharePage page;

    FakeShareApi();

    std::expected<share::SharedFile, ApiError> share_png(
        std::string_view access_token, std::span<const std::uint8_t> png,
        const share::UploadProgress& progress) override;
    std::expected<share::SharedFile, ApiError> set_share_expiry(std::string_view access_token,
                                                                std::string_view id,
                                                                share::ShareExpiry expiry) override;
    std::expected<share::SharePage, ApiError> list_shares(
        std::string_view access_token, const std::optional<std::string>& before) override;
    std::expected<void, ApiError> delete_share(std::string_view access_token,
                                               std::string_view id) override;

    std::vector<ShareCall> calls() const;

  private:
    std::optional<ApiError> record(ShareCall call);

    mutable std::mutex mutex_;  // guards calls_
    std::vector<ShareCall> calls_;
};

}  // namespace pimo_capture_core::test_support
