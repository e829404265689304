// The JSON bodies of the account calls as they cross the wire: the answer records the client
// reads (`Health`, `Tokens`, `User`, `SignedIn`), the request bodies it writes, and what each
// becomes in the core. Share records are in share.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/account.hpp"
#include "core/src/json.hpp"
#include "core/src/ports/account.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_api_client {

namespace json = pimo_capture_core::json;

// Answer of the health check.
struct Health {
    // The name the service gives itself.
    std::optional<std::string> service;
};

// Answer of the token refresh; its fields also stand, flattened, in `SignedIn`.
struct Tokens {
    std::string access_token;
    std::string refresh_token;
    // Seconds the access token stays valid.
    std::uint64_t expires_in = 0;
};

// Answer of the profile call, and the `user` of `SignedIn`.
struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
};

// Answer of the sign-in exchange: one object holding `user` and, beside it, the token fields.
struct SignedIn {
    User user;
    Tokens tokens;
};

struct ExchangeBody {
    std::string code;
    std::string code_verifier;
};

// Sent by the refresh and by the sign-out.
struct RefreshBody {
    std::string refresh_token;
};

struct ExpiryBody {
    pimo_capture_core::share::ShareExpiry expires_in;
};

void json_form(json::Record<Health>& form);
void json_form(json::Record<Tokens>& form);
void json_form(json::Record<User>& form);
void json_form(json::Record<ExchangeBody>& form);
void json_form(json::Record<RefreshBody>& form);
void json_form(json::Record<ExpiryBody>& form);

namespace wire {

// Decodes an answer record; a failure is the decoding message with " at line {} column {}".
template <typename T>
std::expected<T, std::string> decode(std::string_view body) {
    auto record = json::read<T>(body);
    if (!record)
        return std::unexpected(record.error().text());
    return std::move(*record);
}

// Reads one JSON value of any kind, nested at most 127 deep, and drops it.
std::expected<void, std::string> decode_any(std::string_view body);

// A request body: one member per line, indented by two spaces, no final line feed.
template <typename T>
std::string encode(const T& body) {
    return *json::write(body, json::Layout::Indented);
}

// What the core keeps of the answers. A lifetime beyond the core's range is held at its maximum.
pimo_capture_core::ports::Tokens to_core(const Tokens& tokens);
pimo_capture_core::account::AccountProfile to_core(const User& user);
pimo_capture_core::ports::Redeemed to_core(const SignedIn& signed_in);

}  // namespace wire
}  // namespace pimo_capture_api_client

namespace pimo_capture_core::json {

// `SignedIn` has no array form: its members other than `user` are held as generic values until
// the object ends, and the token fields are then taken from them.
template <>
struct Codec<pimo_capture_api_client::SignedIn> {
    static void write(Writer& w, const pimo_capture_api_client::SignedIn& value);
    static bool read(Reader& r, Node n, pimo_capture_api_client::SignedIn& out);
    static TypeRef type();
};

}  // namespace pimo_capture_core::json
