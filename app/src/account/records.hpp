// The account feature's records for the pages: where a sign-in was started, so that the
// browser's hand-back returns there, and the reading of the hand-back link's query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/account/service.hpp"
#include "core/src/json/form.hpp"

namespace pimo_capture_lib::account {

namespace from {
struct Settings {
    bool operator==(const Settings&) const = default;
};
struct SharedLinks {
    bool operator==(const SharedLinks&) const = default;
};
struct Share {
    std::uint32_t job = 0;
    bool operator==(const Share&) const = default;
};
}  // namespace from

/// The window a sign-in was started from: the browser's hand-back returns to it.
struct SignInFrom : std::variant<from::Settings, from::SharedLinks, from::Share> {
    using variant::variant;
};

void json_form(pimo_capture_core::json::Variant<SignInFrom>& form);

// The value of the first pair of the query `query` whose key is exactly `name`, read as
// form-encoded text ("+" a space, "%XX" a byte); none without such a pair.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The code and state of a sign-in callback link (the bundle identifier's scheme, the path
// "/auth/callback", both parameters), or none for any other link.
std::optional<pimo_capture_core::account::service::SignInCallback> read_callback(
    std::string_view link);

}  // namespace pimo_capture_lib::account
