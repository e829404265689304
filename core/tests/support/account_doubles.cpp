/*
 * Stands in for the credential store, the account service and the share service entirely in
 * memory. Each fake guards its records with its own mutex and hands out copies of them. A call
 * that can be scripted first logs what it was sent, releases the mutex, and only then runs the
 * test's function or falls back to a default answer. Share calls all go through one helper that
 * does the logging and asks for a failure.
 */
#include "core/tests/support/account_doubles.hpp"

#include <fmt/format.h>

namespace pimo_capture_core::test_support {

AccountProfile test_profile() {
    return AccountProfile{"u-1", "ada@example.com", "Ada", "https://example.com/ada.png"};
}

FakeCredentialStore::FakeCredentialStore(std::optional<StoredAccount> held)
    : held_(std::move(held)) {}

// Counts the load before looking at the scripted error, so failed loads are counted too.
Result<std::optional<StoredAccount>> FakeCredentialStore::load_account() {
    std::lock_guard lock(mutex_);
    ++loads_;
    if (load_error_)
        return std::unexpected(*load_error_);
    return held_;
}

Result<void> FakeCredentialStore::save_account(const StoredAccount& account) {
    std::lock_guard lock(mutex_);
    ++writes_;
    // Returns before the stored account is touched, so a failed save leaves the previous account
    // in place.
    if (write_error_)
        return std::unexpected(*write_error_);
    held_ = account;
    return {};
}

// Shares its counter and its scripted error with saving. Deleting from an empty store succeeds and
// still counts as a write.
Result<void> FakeCredentialStore::delete_account() {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_error_)
        return std::unexpected(*write_error_);
    held_.reset();
    return {};
}

// Reads without raising the load count, so a test can inspect the store without disturbing what it
// measures.
std::optional<StoredAccount> FakeCredentialStore::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void FakeCredentialStore::fail_load(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    load_error_ = std::move(error);
}

void FakeCredentialStore::fail_writes(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

int FakeCredentialStore::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

int FakeCredentialStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

// Raises the counter first, so the first pair is access-1 and refresh-1, and both halves of a pair
// carry the same number. It takes the mutex itself, so a caller must not already hold it.
Tokens FakeAccountApi::issue(std::int64_t expires_in) {
    std::lock_guard lock(mutex_);
    ++issued_;
    return Tokens{fmt::format("access-{}", issued_), fmt::format("refresh-{}", issued_),
                  expires_in};
}

std::string FakeAccountApi::sign_in_url(std::string_view code_challenge, std::string_view state) {
    std::lock_guard lock(mutex_);
    sign_ins_.push_back(SignIn{std::string(code_challenge), std::string(state)});
    // Both values go into the query as given, with no percent-encoding: challenge "c" and state
    // "s" end the URL in code_challenge=c&state=s.
    return fmt::format("https://service.test/sign-in?code_challenge={}&state={}", code_challenge,
                       state);
}

std::expected<Redeemed, ApiError> FakeAccountApi::redeem(std::string_view code,
                                                         std::string_view code_verifier) {
    {
        // The inner block drops the mutex before the script runs. A script that blocks would
        // otherwise stall every other call and accessor, and one that calls issue() would
        // deadlock, as would the default answer below.
        std::lock_guard lock(mutex_);
        verifiers_.emplace_back(code_verifier);
    }
    // The script sees only the code; the verifier is only logged.
    if (on_redeem)
        return on_redeem(code);
    return Redeemed{issue(), test_profile()};
}

std::expected<Tokens, ApiError> FakeAccountApi::refresh(std::string_view refresh_token) {
    {
        std::lock_guard lock(mutex_);
        // Logged before the answer exists, so a test can see a refresh that is still blocked
        // inside its script.
        refreshed_.emplace_back(refresh_token);
    }
    if (on_refresh)
        return on_refresh(refresh_token);
    // Any refresh token is accepted here, and each call gives a new pair.
    return issue();
}

std::expected<AccountProfile, ApiError> FakeAccountApi::profile(std::string_view access_token) {
    {
        std::lock_guard lock(mutex_);
        profiles_.emplace_back(access_token);
    }
    if (on_profile)
        return on_profile(access_token);
    return test_profile();
}

std::expected<void, ApiError> FakeAccountApi::sign_out(std::string_view refresh_token) {
    {
        std::lock_guard lock(mutex_);
        // Tokens whose sign-out then fails are in this list as well.
        revoked_.emplace_back(refresh_token);
    }
    if (on_sign_out)
        return on_sign_out(refresh_token);
    return {};
}

std::vector<FakeAccountApi::SignIn> FakeAccountApi::sign_ins() const {
    std::lock_guard lock(mutex_);
    return sign_ins_;
}

std::vector<std::string> FakeAccountApi::redeemed_verifiers() const {
    std::lock_guard lock(mutex_);
    return verifiers_;
}

std::vector<std::string> FakeAccountApi::refreshed() const {
    std::lock_guard lock(mutex_);
    return refreshed_;
}

std::vector<std::string> FakeAccountApi::profiles_asked() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

std::vector<std::string> FakeAccountApi::revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
}

// Derived from the four logs under one lock, so it cannot drift from them: two refreshes and one
// profile call give 3.
int FakeAccountApi::requests() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(verifiers_.size() + refreshed_.size() + profiles_.size() +
                            revoked_.size());
}

// Fills in a ready answer for uploads and expiry changes; a test may overwrite any of it. The page
// of shares stays default-constructed.
FakeShareApi::FakeShareApi() {
    file.id = "s1";
    file.url = "https://share.test/s1";
    file.image_url = "https://share.test/s1.png";
    file.thumbnail_url = "https://share.test/s1-small.png";
    file.size = 1234;
}

std::optional<ApiError> FakeShareApi::record(ShareCall call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // Runs after the mutex is released, so the function may block or read calls(). With no
    // function set, the call succeeds.
    return fail ? fail(call) : std::nullopt;
}

std::expected<share::SharedFile, ApiError> FakeShareApi::share_png(
    std::string_view access_token, std::span<const std::uint8_t> png,
    const share::UploadProgress& progress) {
    // Logs the byte count as decimal text, so 3 bytes become "3". A scripted failure returns here,
    // before any progress is reported.
    if (auto failure = record({"share_png", std::string(access_token), std::to_string(png.size())}))
        return std::unexpected(*failure);
    // An upload cancelled here has already been logged.
    if (progress && !progress(1.0f))
        return std::unexpected(ApiError::cancelled());
    return file;
}

std::expected<share::SharedFile, ApiError> FakeShareApi::set_share_expiry(
    std::string_view access_token, std::string_view id, share::ShareExpiry expiry) {
    if (auto failure = record({"set_share_expiry", std::string(access_token),
                               fmt::format("{} {}", id, share::expiry_name(expiry))}))
        return std::unexpected(*failure);
    // The same file answers whatever the id or expiry; the new expiry shows only in the log.
    return file;
}

std::expected<share::SharePage, ApiError> FakeShareApi::list_shares(
    std::string_view access_token, const std::optional<std::string>& before) {
    // A missing cursor and an empty one look the same in the log.
    if (auto failure = record({"list_shares", std::string(access_token), before.value_or("")}))
        return std::unexpected(*failure);
    return page;
}

std::expected<void, ApiError> FakeShareApi::delete_share(std::string_view access_token,
                                                         std::string_view id) {
    if (auto failure = record({"delete_share", std::string(access_token), std::string(id)}))
        return std::unexpected(*failure);
    // Leaves the canned file and page as they were, so a later listing still gives the same page.
    return {};
}

std::vector<ShareCall> FakeShareApi::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace pimo_capture_core::test_support
