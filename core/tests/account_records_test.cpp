// The account records: sign-in secrets, the failure texts of the web service, and the JSON forms
// the pages and the credential store see.
#include <gtest/gtest.h>

#include <array>

#include "core/src/account.hpp"
#include "core/src/account/secrets.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_core::account {
namespace {

using secrets::SignInSecrets;

// The first 32 bytes are the example octets of RFC 7636 Appendix B, so the expected verifier and
// challenge are published values and not output copied from this code.
TEST(SignInSecrets, GiveTheVerifierAndChallengeOfRfc7636AppendixB) {
    std::array<std::uint8_t, 64> random{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                        125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                        191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // With the rest of the second half zero, a state built from too few bytes or from the wrong
    // end of the buffer would not match.
    random.back() = 7;
    const SignInSecrets secrets = SignInSecrets::create(random);
    EXPECT_EQ(secrets.code_verifier, "dBytkGrV7XUM-uB69V58vsaQZE0r9z_pB2iCFRQUiHi");
    EXPECT_EQ(secrets.code_challenge, "E9Dlbnza8EzjCtJRZAbgKCjarC2e1XVKdfIRUkwn-bV");
    EXPECT_EQ(secrets.state, secrets::base64_url(std::span(random).last<32>()));
}

// Flips one bit on each side of the boundary between bytes 31 and 32 and checks which of the three
// values move.
TEST(SignInSecrets, TheVerifierComesFromTheFirstHalfAndTheStateFromTheSecond) {
    auto random = secrets::random_bytes().value();
    const SignInSecrets first = SignInSecrets::create(random);
    // 32 bytes are 256 bits, which take 43 base64 characters of 6 bits each. Padding would make it
    // 44, and `+`, `/` and `=` would need escaping in an address.
    for (const std::string* value : {&first.code_verifier, &first.code_challenge, &first.state}) {
        EXPECT_EQ(value->size(), 43u);
        EXPECT_EQ(value->find_first_of("=+/"), std::string::npos) << *value;
    }

    // Byte 31 is the last one of the verifier's half. The challenge is derived from the verifier,
    // so both change while the state stays.
    random[31] ^= 1;
    const SignInSecrets verifier_changed = SignInSecrets::create(random);
    EXPECT_NE(verifier_changed.code_verifier, first.code_verifier);
    EXPECT_NE(verifier_changed.code_challenge, first.code_challenge);
    EXPECT_EQ(verifier_changed.state, first.state);

    // Byte 32 is the first one of the state's half. The flip of byte 31 is still in place, so the
    // comparison is with `verifier_changed` and not with `first`.
    random[32] ^= 1;
    const SignInSecrets state_changed = SignInSecrets::create(random);
    EXPECT_EQ(state_changed.code_verifier, verifier_changed.code_verifier);
    EXPECT_EQ(state_changed.code_challenge, verifier_changed.code_challenge);
    EXPECT_NE(state_changed.state, verifier_changed.state);
}

TEST(ApiError, DisplaysItsFixedTexts) {
    struct Case {
        ApiError error;
        std::string text;
    };
    // An empty detail still leaves the colon and space at the end, and the wait given to
    // `too_many_requests` does not show in its text.
    const Case cases[] = {
        {ApiError::unreachable(""), "the account server cannot be reached: "},
        {ApiError::unreachable("timed out"), "the account server cannot be reached: timed out"},
        {ApiError::server_failed(503), "the account server failed: HTTP 503"},
        {ApiError::rejected(), "the account server refused the credentials"},
        {ApiError::too_large(), "too large for the account server"},
        {ApiError::too_many_requests(30), "too many requests"},
        {ApiError::too_many_requests(std::nullopt), "too many requests"},
        {ApiError::cancelled(), "cancelled"},
        {ApiError::unexpected("empty response"),
         "unexpected answer from the account server: empty response"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
}

// The name is optional: no name and a name of zero characters must compare unequal, since JSON
// writes the first as null.
TEST(AccountProfile, AnAbsentNameDiffersFromAnEmptyOne) {
    AccountProfile absent{"u", "a@b.c", std::nullopt, std::nullopt};
    AccountProfile empty = absent;
    empty.name = "";
    EXPECT_NE(absent, empty);
}

// Each snapshot is written and read back, so the expected text fixes the key order, the camelCase
// kinds and the explicit nulls, and the same text must restore an equal value.
TEST(AccountJson, SnapshotsAreWrittenInTheirForms) {
    const AccountProfile bare{"u-1", "ada@example.com", std::nullopt, std::nullopt};
    struct Case {
        AccountSnapshot snapshot;
        std::string json;
    };
    const Case cases[] = {
        {{phase::Restoring{}, std::nullopt, 0},
         R"({"phase":{"kind":"restoring"},"problem":null,"revision":0})"},
        {{phase::SignedOut{}, AccountProblem::Expired, 4},
         R"({"phase":{"kind":"signedOut"},"problem":"expired","revision":4})"},
        {{phase::SigningIn{}, AccountProblem::Unsupported, 1},
         R"({"phase":{"kind":"signingIn"},"problem":"unsupported","revision":1})"},
        {{phase::SignedIn{bare, true}, std::nullopt, 2},
         R"({"phase":{"kind":"signedIn","profile":{"id":"u-1","email":"ada@example.com",)"
         R"("name":null,"avatarUrl":null},"offline":true},"problem":null,"revision":2})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(c.snapshot).value(), c.json);
        EXPECT_EQ(json::read<AccountSnapshot>(c.json).value(), c.snapshot);
    }
    // The texts stand in the declaration order of `AccountProblem`, because the loop casts the
    // indexes 0 to 4 to the enum. Reordering the enumerators breaks the match.
    const char* problems[] = {"unreachable", "rejected", "expired", "unsupported", "failed"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(json::write(static_cast<AccountProblem>(i)).value(),
                  fmt::format("\"{}\"", problems[i]));
}

// Covers the record kept in the credential store: its exact text, the way back, and errors that
// name the type at which reading stopped.
TEST(AccountJson, TheStoredAccountReadsBackAndNamesItselfWhenMalformed) {
    const StoredAccount stored{"r-1", {"u-1", "ada@example.com", "Ada", "https://x.test/a.png"}};
    const std::string text = json::write(stored).value();
    EXPECT_EQ(text, R"({"refreshToken":"r-1","profile":{"id":"u-1","email":"ada@example.com",)"
                    R"("name":"Ada","avatarUrl":"https://x.test/a.png"}})");
    EXPECT_EQ(json::read<StoredAccount>(text).value(), stored);
    // An array is accepted in place of an object and read by position, so an empty one fails on
    // its length and not on its kind. `text()` adds the line and column that `message()` leaves
    // out.
    EXPECT_EQ(json::read<StoredAccount>("[]").error().text(),
              "invalid length 0, expected struct StoredAccount with 2 elements at line 1 column 2");
    // The error names the nested `AccountProfile`, the type that met the integer, and not the
    // outer `StoredAccount`.
    EXPECT_EQ(json::read<StoredAccount>(R"({"refreshToken":"r","profile":1})").error().message(),
              "invalid type: integer `1`, expected struct AccountProfile");
    EXPECT_EQ(json::read<AccountPhase>(R"({"kind":"gone"})").error().message(),
              "unknown variant `gone`, expected one of `restoring`, `signedOut`, `signingIn`, "
              "`signedIn`");
}

TEST(AccountJson, TypedDescriptionsCarryTheirModuleAndDocs) {
    // Describing the snapshot also collects the types it refers to, which is why the profile,
    // phase and problem can be looked up by name below.
    const auto descriptions = json::describe_types<AccountSnapshot>();
    EXPECT_EQ(descriptions.find("AccountSnapshot")->module, "pimo_capture_core::account");
    // Fields and variants keep their declaration order, so these indexes must follow a reordering:
    // field 3 is the avatar, variant 3 is `signedIn` and problem 2 is `expired`.
    EXPECT_EQ(descriptions.find("AccountProfile")->fields[3].key, "avatarUrl");
    const json::TypeDescription& phase = *descriptions.find("AccountPhase");
    EXPECT_EQ(phase.variants[3].doc,
              "`offline`: the API could not be reached; the profile is the one stored.");
    EXPECT_EQ(descriptions.find("AccountProblem")->variants[2].doc,
              "The stored sign-in ended (revoked elsewhere, or too old): sign in again.");
}

}  // namespace
}  // namespace pimo_capture_core::account
