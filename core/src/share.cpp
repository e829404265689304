/*
 * Runs the account's link operations against the web service and decides which texts count as web
 * links. The four share functions differ only in the port call they wrap in a lambda; with_token
 * supplies the token, repeats a refused call and converts failures through from_access and
 * from_api. Expiry choices are converted to their written names and back from a link's dates. The
 * link check stands apart and needs neither an account nor a port.
 */
#include "core/src/share.hpp"

#include "core/src/account/service.hpp"
#include "core/src/json.hpp"
#include "core/src/json/utf8.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/account.hpp"

namespace pimo_capture_core::share {

namespace {

constexpr std::string_view kModule = "pimo_capture_core::share";

using account::ApiError;
using account::service::AccessError;

ShareError from_access(AccessError error) {
    switch (error) {
        case AccessError::NotSignedIn:
            return ShareError::Kind::NotSignedIn;
        case AccessError::Unreachable:
            return ShareError::Kind::Unreachable;
        // Leaves the switch for the final return, which also takes in a value that has no case of
        // its own.
        case AccessError::Failed:
            break;
    }
    return ShareError::Kind::Failed;
}

// Only the rate limit keeps data, the seconds to wait; the other kinds become a bare ShareError.
// Rejected gets here only when the fresh token was refused too, because with_token handles the
// first refusal itself.
ShareError from_api(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::Unreachable:
            return ShareError::Kind::Unreachable;
        case ApiError::Kind::TooLarge:
            return ShareError::Kind::TooLarge;
        case ApiError::Kind::TooManyRequests:
            return ShareError::too_many_uploads(error.retry_after_s());
        case ApiError::Kind::Cancelled:
            return ShareError::Kind::Cancelled;
        case ApiError::Kind::ServerFailed:
        case ApiError::Kind::Rejected:
        case ApiError::Kind::Unexpected:
            break;
    }
    return ShareError::Kind::Failed;
}

// The procedure common to the four functions: a token, the call, one retry with a fresh token
// after a refusal, and one warning for a final failure other than a cancel. `call` takes the
// token and makes the port call.
template <typename Call,
          typename T = typename std::invoke_result_t<Call, std::string_view>::value_type>
std::expected<T, ShareError> with_token(AccountService& account, SysTime now,
                                        std::string_view action, Call call) {
    auto token = account.access_token(now);
    if (!token)
        return std::unexpected(from_access(token.error()));
    // The call receives a view into `token`, which therefore has to stay alive until the call
    // returns.
    auto answer = call(std::string_view(*token));
    if (!answer && answer.error().kind() == ApiError::Kind::Rejected) {
        // The refused token is passed along so that the account service knows which one to
        // replace. A failure to get a fresh one is reported as an access error, without the
        // warning below.
        auto fresh = account.access_token_after_rejection(*token, now);
        if (!fresh)
            return std::unexpected(from_access(fresh.error()));
        answer = call(std::string_view(*fresh));
    }
    if (answer) {
        // delete_share has no value to return, and a void result cannot be dereferenced and moved,
        // so that branch must not be compiled for it.
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*answer);
    }
    // The action completes the sentence, as in "cannot delete a share: ...", so callers pass a
    // verb phrase.
    if (answer.error().kind() != ApiError::Kind::Cancelled)
        log::warn(kModule, "cannot {}: {}", action, answer.error());
    return std::unexpected(from_api(answer.error()));
}

// Whitespace, control characters, and the invisible marks that change how a link reads (zero
// widths, direction overrides): none belongs in a link that is opened as it shows.
bool is_space_or_control(std::uint32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x3000 || c == 0xFEFF;
}

// Whether the text holds such a character; text that is not UTF-8 counts too.
bool holds_space_or_control(std::string_view text) {
    // Unsigned bytes matter: where char is signed, bytes from 0x80 up would be negative and pass
    // the ASCII test below.
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            if (is_space_or_control(*p))
                return true;
            ++p;
            continue;
        }
        // Zero marks a malformed sequence. Returning at once also keeps the loop from standing
        // still, since p would advance by nothing.
        const std::size_t n = json::utf8::sequence_length(p, end);
        if (n == 0)
            return true;
        // The first byte gives its low bits and each further byte six more. For E2 80 8B that is
        // 2, then 0x80, then 0x200B, a zero width space, which is refused.
        std::uint32_t c = n == 2 ? (p[0] & 0x1F) : n == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
        for (std::size_t i = 1; i < n; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        if (is_space_or_control(c))
            return true;
        p += n;
    }
    return false;
}

// Only `text` is folded, so `lower` must already be in lower case; "HTTPS" matches "https".
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

}  // namespace

std::string_view ShareError::display() const {
    switch (kind_) {
        case Kind::NotSignedIn:
            return "not signed in";
        case Kind::Unreachable:
            return "the server cannot be reached";
        case Kind::TooLarge:
            return "the image is too large to share";
        case Kind::TooManyUploads:
            return "too many uploads";
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Failed:
            break;
    }
    return "the server could not do it";
}

std::string_view expiry_name(ShareExpiry expiry) {
    switch (expiry) {
        case ShareExpiry::OneDay:
            return "1d";
        case ShareExpiry::SevenDays:
            return "7d";
        case ShareExpiry::ThirtyDays:
            return "30d";
        case ShareExpiry::Never:
            break;
    }
    return "never";
}

ShareExpiry expiry_between(SysTime created, std::optional<SysTime> expires) {
    if (!expires)
        return ShareExpiry::Never;
    // Fractions are kept, so a link whose dates lie 6.9 days apart still counts as seven days.
    // Exactly 4 days gives SevenDays and exactly 18.5 gives ThirtyDays; an expiry before the
    // creation date comes out negative and gives OneDay.
    const double days = std::chrono::duration<double>(*expires - created).count() / 86'400.0;
    if (days < 4)
        return ShareExpiry::OneDay;
    if (days < 18.5)
        return ShareExpiry::SevenDays;
    return ShareExpiry::ThirtyDays;
}

std::expected<SharedFile, ShareError> share_png(AccountService& account, ports::ShareApi& api,
                                                std::span<const std::uint8_t> png, SysTime now,
                                                const UploadProgress& progress) {
    // The lambda may run twice, so after a refused token the same bytes and the same progress
    // callback go into a second upload.
    return with_token(account, now, "share an image",
                      [&](std::string_view token) { return api.share_png(token, png, progress); });
}

std::expected<SharePage, ShareError> list_shares(AccountService& account, ports::ShareApi& api,
                                                 const std::optional<std::string>& before,
                                                 SysTime now) {
    return with_token(account, now, "list the shares",
                      [&](std::string_view token) { return api.list_shares(token, before); });
}

std::expected<SharedFile, ShareError> set_share_expiry(AccountService& account,
                                                       ports::ShareApi& api, std::string_view id,
                                                       ShareExpiry expiry, SysTime now) {
    return with_token(account, now, "change a link's expiry", [&](std::string_view token) {
        return api.set_share_expiry(token, id, expiry);
    });
}

std::expected<void, ShareError> delete_share(AccountService& account, ports::ShareApi& api,
                                             std::string_view id, SysTime now) {
    return with_token(account, now, "delete a share",
                      [&](std::string_view token) { return api.delete_share(token, id); });
}

bool is_web_link(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return false;
    const std::string_view scheme = text.substr(0, separator);
    if (!equals_ignoring_ascii_case(scheme, "http") && !equals_ignoring_ascii_case(scheme, "https"))
        return false;
    // The separator was found, so this start is at most the text's length and substr cannot throw.
    // The rest may be empty, which must be ruled out before front() is read.
    const std::string_view rest = text.substr(separator + 3);
    return !rest.empty() && rest.front() != '/' && !holds_space_or_control(text);
}

void json_form(json::Enum<ShareExpiry>& form) {
    form.type("ShareExpiry", kModule,
              "How long a link works; the API's default for a new one is thirty days.");
    // These names repeat the strings in expiry_name; change both together, or JSON and the service
    // would see different forms.
    form.variant(ShareExpiry::OneDay, "OneDay").json_name("1d");
    form.variant(ShareExpiry::SevenDays, "SevenDays").json_name("7d");
    form.variant(ShareExpiry::ThirtyDays, "ThirtyDays").json_name("30d");
    form.variant(ShareExpiry::Never, "Never").json_name("never");
}

}  // namespace pimo_capture_core::share
