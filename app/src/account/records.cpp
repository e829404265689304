/*
 * Reads the link the browser hands back after a sign-in, and describes to the JSON layer where
 * that sign-in began. read_callback checks the link's scheme and path, then asks query_param for
 * the two parameters it needs; query_param decodes keys and values through form_decode. The
 * functions share no state and answer a mismatch with an empty optional.
 */
#include "app/src/account/records.hpp"

#include <algorithm>

#include "api-client/src/url.hpp"
#include "core/src/percent.hpp"

namespace pimo_capture_lib::account {

namespace {

constexpr std::string_view kModule = "pimo_capture_lib::account";
constexpr std::string_view kBundleId = "app.pimo.capture";
constexpr std::string_view kCallbackPath = "/auth/callback";

// Form decoding: "+" is a space, then percent escapes (a "%2B" stays a plus).
std::string form_decode(std::string_view text) {
    std::string plus_as_space(text);
    std::ranges::replace(plus_as_space, '+', ' ');
    return pimo_capture_core::percent::decode(plus_as_space);
}

}  // namespace

void json_form(pimo_capture_core::json::Variant<SignInFrom>& form) {
    form.type("SignInFrom", kModule,
              "The window a sign-in was started from: the browser's hand-back returns to it.");
    form.alternative<from::Settings>("Settings");
    form.alternative<from::SharedLinks>("SharedLinks");
    form.alternative<from::Share>("Share")
        .doc("The Share window about share `job`, waiting to make its link.")
        .field("job", &from::Share::job);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (true) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        // The key is decoded before it is compared, so "c%6Fde=1" matches "code". Empty pairs, as
        // in "a=1&&b=2", are passed over even when `name` is empty. A key without "=" counts as
        // found, with an empty value.
        if (!pair.empty() && form_decode(key) == name)
            return form_decode(equals == std::string_view::npos ? std::string_view()
                                                                : pair.substr(equals + 1));
        if (end == std::string_view::npos)
            return std::nullopt;
        // After a trailing "&" this leaves an empty query, and the next round ends with none.
        query.remove_prefix(end + 1);
    }
}

std::optional<pimo_capture_core::account::service::SignInCallback> read_callback(
    std::string_view link) {
    const auto parsed = pimo_capture_api_client::url::Url::parse(link);
    if (!parsed || parsed->scheme() != kBundleId || parsed->path() != kCallbackPath ||
        !parsed->query())
        return std::nullopt;
    auto code = query_param(*parsed->query(), "code");
    auto state = query_param(*parsed->query(), "state");
    if (!code || !state)
        return std::nullopt;
    return pimo_capture_core::account::service::SignInCallback{std::move(*code), std::move(*state)};
}

}  // namespace pimo_capture_lib::account
