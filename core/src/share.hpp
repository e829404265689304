// Link sharing on behalf of the signed-in account: upload a PNG as a new link, page through the
// account's links, change how long one works, delete one. Each call takes its access token from
// the account service, retries once with a fresh token when the service refuses it, and turns
// the web service's failure into the smaller `ShareError` that the application shows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/src/json/fwd.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::account::service {
class AccountService;
}
namespace pimo_capture_core::ports {
class ShareApi;
}

namespace pimo_capture_core::share {

using time::SysTime;

/// How long a link works; the API's default for a new one is thirty days.
enum class ShareExpiry : std::uint8_t { OneDay, SevenDays, ThirtyDays, Never };

// The written form, in JSON and towards the service: "1d", "7d", "30d", "never".
std::string_view expiry_name(ShareExpiry expiry);

// The choice a link's two dates stand for: the nearest of one, seven and thirty days (the
// thresholds lie halfway, at 4 and 18.5 days), `Never` without an expiry.
ShareExpiry expiry_between(SysTime created, std::optional<SysTime> expires);

// The failure of a share function.
class ShareError {
  public:
    enum class Kind : std::uint8_t {
        NotSignedIn,
        Unreachable,
        TooLarge,
        TooManyUploads,
        Cancelled,
        Failed,
    };

    // Implicit: a kind without data is a whole error.
    ShareError(Kind kind) : kind_(kind) {}
    static ShareError too_many_uploads(std::optional<std::uint64_t> retry_after_s) {
        ShareError e(Kind::TooManyUploads);
        e.retry_after_s_ = retry_after_s;
        return e;
    }

    Kind kind() const { return kind_; }
    // The seconds to wait that the service named with `TooManyUploads`.
    std::optional<std::uint64_t> retry_after_s() const { return retry_after_s_; }

    // "not signed in", "the server cannot be reached", ... without a prefix.
    std::string_view display() const;

    bool operator==(const ShareError&) const = default;

  private:
    Kind kind_;
    std::optional<std::uint64_t> retry_after_s_;
};

inline std::ostream& operator<<(std::ostream& out, const ShareError& error) {
    return out << error.display();
}

// One shared link as the web service client makes it from the service's answers.
struct SharedFile {
    std::string id;
    std::string url;
    std::string image_url;
    std::string thumbnail_url;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    SysTime created_at;
    // Absent: the link never expires.
    std::optional<SysTime> expires_at;
    bool operator==(const SharedFile&) const = default;
};

// One page of the account's links, newest first.
struct SharePage {
    std::vector<SharedFile> shares;
    // Pass as `before` to fetch the following page; absent after the last one.
    std::optional<std::string> next;
    bool operator==(const SharePage&) const = default;
};

// Told the fraction uploaded so far; answers false to stop the upload.
using UploadProgress = std::function<bool(float)>;

using account::service::AccountService;

// Each call blocks for at most two port calls and two token requests; run them on workers.
std::expected<SharedFile, ShareError> share_png(AccountService& account, ports::ShareApi& api,
                                                std::span<const std::uint8_t> png, SysTime now,
                                                const UploadProgress& progress);
std::expected<SharePage, ShareError> list_shares(AccountService& account, ports::ShareApi& api,
                                                 const std::optional<std::string>& before,
                                                 SysTime now);
std::expected<SharedFile, ShareError> set_share_expiry(AccountService& account,
                                                       ports::ShareApi& api, std::string_view id,
                                                       ShareExpiry expiry, SysTime now);
std::expected<void, ShareError> delete_share(AccountService& account, ports::ShareApi& api,
                                             std::string_view id, SysTime now);

// Whether `text` may be opened in the browser: the http or https scheme (any letter case), "://"
// and a first character that is not "/"; and nowhere whitespace, a control character or an
// invisible mark (zero width, direction override), so that what opens is what the link shows.
bool is_web_link(std::string_view text);

void json_form(json::Enum<ShareExpiry>& form);

}  // namespace pimo_capture_core::share

template <>
struct fmt::formatter<pimo_capture_core::share::ShareError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::share::ShareError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
