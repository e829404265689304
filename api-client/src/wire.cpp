/*
 * Maps the JSON bodies of the account calls to records and the records to the core's types. Flat
 * records name their fields in a json_form, while SignedIn has a hand-written codec because its
 * token fields lie beside the user object instead of in one of their own. Reading reports failure
 * by returning false and leaves the fault in the Reader, so callers must stop at once and pass the
 * false on.
 */
#include "api-client/src/wire.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace pimo_capture_api_client {

namespace {
constexpr std::string_view kModule = "pimo_capture_api_client";
}

void json_form(json::Record<Health>& form) {
    form.type("Health", kModule);
    form.field("service", &Health::service);
}

// Members are named here in snake case but stand in camel case on the wire, so access_token is
// read from accessToken. The SignedIn codec below spells the same three wire names by hand, so a
// renamed field must be changed in both places.
void json_form(json::Record<Tokens>& form) {
    form.type("Tokens", kModule);
    form.field("access_token", &Tokens::access_token);
    form.field("refresh_token", &Tokens::refresh_token);
    form.field("expires_in", &Tokens::expires_in);
}

void json_form(json::Record<User>& form) {
    form.type("User", kModule);
    form.field("id", &User::id);
    form.field("email", &User::email);
    form.field("name", &User::name);
    form.field("avatar_url", &User::avatar_url);
}

void json_form(json::Record<ExchangeBody>& form) {
    form.type("ExchangeBody", kModule);
    form.field("code", &ExchangeBody::code);
    form.field("code_verifier", &ExchangeBody::code_verifier);
}

void json_form(json::Record<RefreshBody>& form) {
    form.type("RefreshBody", kModule);
    form.field("refresh_token", &RefreshBody::refresh_token);
}

void json_form(json::Record<ExpiryBody>& form) {
    form.type("ExpiryBody", kModule);
    form.field("expires_in", &ExpiryBody::expires_in);
}

namespace {

using json::Kind;
using json::Node;
using json::Reader;

// Opens every array and object inside `n` as read values, so that the nesting limit applies to
// values that are held rather than decoded.
bool check_nesting(Reader& r, Node n) {
    // Each successful enter is paired with a leave, so siblings do not add up: [[],[]] reaches
    // depth two, not three. On failure the leave is skipped, since the whole read is given up.
    // Scalars fall through and cost no depth.
    if (n.kind() == Kind::Array) {
        if (!r.enter(n))
            return false;
        for (Node element : n.elements()) {
            if (!check_nesting(r, element))
                return false;
        }
        r.leave();
    } else if (n.kind() == Kind::Object) {
        if (!r.enter(n))
            return false;
        for (json::MemberNode member : n.members()) {
            if (!check_nesting(r, member.value))
                return false;
        }
        r.leave();
    }
    return true;
}

}  // namespace

namespace wire {

std::expected<void, std::string> decode_any(std::string_view body) {
    auto document = json::Document::parse(body);
    if (!document)
        return std::unexpected(document.error().text());
    // Parsing alone does not apply the nesting limit; the walk with this reader does, and its
    // fault is then taken from the reader.
    Reader r(*document, json::Source::Text);
    if (!check_nesting(r, document->root()))
        return std::unexpected(r.take_error().text());
    return {};
}

pimo_capture_core::ports::Tokens to_core(const Tokens& tokens) {
    // The core counts seconds in a signed 64-bit number. Without the cap, 18446744073709551615
    // would turn into -1 in the cast; with it the result is 9223372036854775807, and 3600 stays
    // 3600.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return {tokens.access_token, tokens.refresh_token,
            static_cast<std::int64_t>(std::min(tokens.expires_in, kMax))};
}

pimo_capture_core::account::AccountProfile to_core(const User& user) {
    return {user.id, user.email, user.name, user.avatar_url};
}

pimo_capture_core::ports::Redeemed to_core(const SignedIn& signed_in) {
    return {to_core(signed_in.tokens), to_core(signed_in.user)};
}

}  // namespace wire
}  // namespace pimo_capture_api_client

namespace pimo_capture_core::json {

using pimo_capture_api_client::SignedIn;

// Writes the flattened form: user as a nested object, then the token fields as its siblings. The
// keys must match those that read looks for.
void Codec<SignedIn>::write(Writer& w, const SignedIn& value) {
    w.begin_object();
    w.key("user");
    Codec<pimo_capture_api_client::User>::write(w, value.user);
    w.key("accessToken");
    w.string(value.tokens.access_token);
    w.key("refreshToken");
    w.string(value.tokens.refresh_token);
    w.key("expiresIn");
    w.number(value.tokens.expires_in);
    w.end_object();
}

// Works in three passes: over the members as they come, over the held ones for the token fields,
// then over the keys for absent ones. A false return may leave out partly filled.
bool Codec<SignedIn>::read(Reader& r, Node n, SignedIn& out) {
    if (n.kind() != Kind::Object)
        return r.invalid_type(n, "struct SignedIn");
    if (!r.enter(n))
        return false;
    bool has_user = false;
    std::vector<MemberNode> held;
    for (MemberNode member : n.members()) {
        if (member.key.string() == "user") {
            // A second user fails at its own key, before its value is decoded over the first.
            if (has_user)
                return r.duplicate_field(member.key, "user");
            has_user = true;
            if (!r.read(member.value, out.user))
                return false;
        } else {
            // Held values bypass a decoder, so their depth is checked here, unknown members
            // included.
            if (!pimo_capture_api_client::check_nesting(r, member.value))
                return false;
            held.push_back(member);
        }
    }
    // A missing user is reported ahead of any token fault, so {} names user and not accessToken.
    if (!has_user)
        return r.missing_field(n, "user");

    // The token fields are read from the held members once the object has ended, so their
    // faults stand where reading stopped: after the object.
    const std::uint32_t end = n.end_offset();
    // The order matters: places 0 and 1 are the string fields and place 2 is the number, which the
    // i < 2 test below relies on.
    constexpr std::array<std::string_view, 3> kKeys = {"accessToken", "refreshToken", "expiresIn"};
    std::array<bool, 3> seen{};
    for (const MemberNode& member : held) {
        const std::string_view key = member.key.string();
        std::size_t i = 0;
        while (i < kKeys.size() && kKeys[i] != key)
            ++i;
        // Unknown members are ignored, even when repeated.
        if (i == kKeys.size())
            continue;
        if (seen[i])
            return r.syntax(fmt::format("duplicate field `{}`", key), end);
        seen[i] = true;
        const Node value = member.value;
        if (i < 2) {
            if (value.kind() != Kind::String)
                return r.syntax(
                    fmt::format("invalid type: {}, expected a string", describe_found(value)), end);
            (i == 0 ? out.tokens.access_token : out.tokens.refresh_token) = value.string();
        } else if (value.kind() == Kind::Unsigned) {
            out.tokens.expires_in = value.unsigned_value();
        } else {
            // A number of the signed kind has the right type but the wrong range, hence invalid
            // value; a string or null is an invalid type.
            const char* fault = value.kind() == Kind::Signed ? "invalid value" : "invalid type";
            return r.syntax(fmt::format("{}: {}, expected u64", fault, describe_found(value)), end);
        }
    }
    // Runs after the type checks, so a wrongly typed expiresIn is reported even when accessToken
    // is absent.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!seen[i])
            return r.missing_field(n, kKeys[i]);
    }
    r.leave();
    return true;
}

TypeRef Codec<SignedIn>::type() {
    return TypeRef::json();
}

}  // namespace pimo_capture_core::json
