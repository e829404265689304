// The optional user account: who is signed in, where the sign-in stands as the pages show it,
// what the credential store keeps between launches, and the failure of every call to the
// account and sharing web service.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::account {

/// Who is signed in, as the API describes them.
struct AccountProfile {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    bool operator==(const AccountProfile&) const = default;
};

namespace phase {
/// At launch, until the stored sign-in is checked.
struct Restoring {
    bool operator==(const Restoring&) const = default;
};
struct SignedOut {
    bool operator==(const SignedOut&) const = default;
};
/// The browser is open on the sign-in page.
struct SigningIn {
    bool operator==(const SigningIn&) const = default;
};
/// `offline`: the API could not be reached; the profile is the one stored.
struct SignedIn {
    AccountProfile profile;
    bool offline = false;
    bool operator==(const SignedIn&) const = default;
};
}  // namespace phase

/// Where sign-in stands, as the UI shows it.
struct AccountPhase
    : std::variant<phase::Restoring, phase::SignedOut, phase::SigningIn, phase::SignedIn> {
    using variant::variant;
};

/// The last failure worth telling the user about; cleared by the next action.
enum class AccountProblem : std::uint8_t { Unreachable, Rejected, Expired, Unsupported, Failed };

/// Everything the UI needs. `revision` grows with every change, so a window drops a
/// snapshot older than the one it shows.
struct AccountSnapshot {
    AccountPhase phase;
    std::optional<AccountProblem> problem;
    std::uint32_t revision = 0;
    bool operator==(const AccountSnapshot&) const = default;
};

// What the credential store keeps between launches. The refresh token is a secret: it goes only
// to the credential store and to the web service, never to a log line or a page.
struct StoredAccount {
    std::string refresh_token;
    AccountProfile profile;
    bool operator==(const StoredAccount&) const = default;
};

// The failure of every operation of the account and sharing ports. No JSON form: it never
// reaches the pages; its display text goes into log lines.
class ApiError {
  public:
    enum class Kind : std::uint8_t {
        Unreachable,
        ServerFailed,
        Rejected,
        TooLarge,
        TooManyRequests,
        Cancelled,
        Unexpected,
    };

    // The service could not be reached or was unavailable for the moment; `text` says what
    // happened.
    static ApiError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
    static ApiError server_failed(std::uint16_t status) {
        ApiError e(Kind::ServerFailed);
        e.status_ = status;
        return e;
    }
    // The token, code or refresh token presented was refused.
    static ApiError rejected() { return ApiError(Kind::Rejected); }
    static ApiError too_large() { return ApiError(Kind::TooLarge); }
    static ApiError too_many_requests(std::optional<std::uint64_t> retry_after_s) {
        ApiError e(Kind::TooManyRequests);
        e.retry_after_s_ = retry_after_s;
        return e;
    }
    static ApiError cancelled() { return ApiError(Kind::Cancelled); }
    static ApiError unexpected(std::string text) { return {Kind::Unexpected, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The text of `Unreachable` and `Unexpected`; empty for the others.
    const std::string& text() const { return text_; }
    // The HTTP status of `ServerFailed`; 0 for the others.
    std::uint16_t status() const { return status_; }
    // The delay `TooManyRequests` asked for, when it named one.
    std::optional<std::uint64_t> retry_after_s() const { return retry_after_s_; }

    // "the account server cannot be reached: {}", "the account server failed: HTTP {}", ...
    std::string display() const;

    bool operator==(const ApiError&) const = default;

  private:
    explicit ApiError(Kind kind) : kind_(kind) {}
    ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::uint16_t status_ = 0;
    std::optional<std::uint64_t> retry_after_s_;
};

inline std::ostream& operator<<(std::ostream& out, const ApiError& error) {
    return out << error.display();
}

// JSON forms: the profile with camelCase keys, the phase tagged by "kind", the problem as its
// camelCase name; `StoredAccount` is the form the credential store keeps.
void json_form(json::Record<AccountProfile>& form);
void json_form(json::Variant<AccountPhase>& form);
void json_form(json::Enum<AccountProblem>& form);
void json_form(json::Record<AccountSnapshot>& form);
void json_form(json::Record<StoredAccount>& form);

}  // namespace pimo_capture_core::account

template <>
struct fmt::formatter<pimo_capture_core::account::ApiError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::account::ApiError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
