/*
 * Puts account errors into words and describes to the JSON layer how the account types are written
 * and read. Each json_form overload is picked by the type of form it receives and only fills that
 * form in; no account data passes through here. The descriptions nest: a snapshot holds a phase,
 * and both the signed-in phase and the stored account hold a profile. A change to the profile's
 * fields therefore reaches the UI's snapshot and the stored sign-in alike.
 */
#include "core/src/account.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::account {

namespace {
constexpr std::string_view kModule = "pimo_capture_core::account";
}

// Only Unreachable and Unexpected append `text_`, and only ServerFailed uses `status_`: a status
// of 503 gives "the account server failed: HTTP 503". The switch has no default, so the compiler
// can warn when a new kind is not handled.
std::string ApiError::display() const {
    switch (kind_) {
        case Kind::Unreachable:
            return "the account server cannot be reached: " + text_;
        case Kind::ServerFailed:
            return fmt::format("the account server failed: HTTP {}", status_);
        case Kind::Rejected:
            return "the account server refused the credentials";
        case Kind::TooLarge:
            return "too large for the account server";
        case Kind::TooManyRequests:
            return "too many requests";
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Unexpected:
            return "unexpected answer from the account server: " + text_;
    }
    // Reached only if `kind_` holds a value outside the enum; the result is then an empty string.
    return {};
}

// These names are keys in the stored account too, so renaming one affects sign-ins that are
// already saved.
void json_form(json::Record<AccountProfile>& form) {
    form.type("AccountProfile", kModule, "Who is signed in, as the API describes them.");
    form.field("id", &AccountProfile::id);
    form.field("email", &AccountProfile::email);
    form.field("name", &AccountProfile::name);
    form.field("avatar_url", &AccountProfile::avatar_url);
}

void json_form(json::Variant<AccountPhase>& form) {
    form.type("AccountPhase", kModule, "Where sign-in stands, as the UI shows it.");
    form.alternative<phase::Restoring>("Restoring")
        .doc("At launch, until the stored sign-in is checked.");
    form.alternative<phase::SignedOut>("SignedOut");
    form.alternative<phase::SigningIn>("SigningIn").doc("The browser is open on the sign-in page.");
    // Kept as a reference because this is the one phase with fields to add; it has to refer to the
    // form's own alternative, as fields added to a copy would be lost.
    auto& signed_in =
        form.alternative<phase::SignedIn>("SignedIn")
            .doc("`offline`: the API could not be reached; the profile is the one stored.");
    signed_in.field("profile", &phase::SignedIn::profile);
    signed_in.field("offline", &phase::SignedIn::offline);
}

void json_form(json::Enum<AccountProblem>& form) {
    form.type("AccountProblem", kModule,
              "The last failure worth telling the user about; cleared by the next action.");
    form.variant(AccountProblem::Unreachable, "Unreachable").doc("The API could not be reached.");
    form.variant(AccountProblem::Rejected, "Rejected")
        .doc("The API refused the sign-in (an expired or already used code).");
    form.variant(AccountProblem::Expired, "Expired")
        .doc("The stored sign-in ended (revoked elsewhere, or too old): sign in again.");
    form.variant(AccountProblem::Unsupported, "Unsupported")
        .doc("This platform cannot keep a sign-in yet.");
    form.variant(AccountProblem::Failed, "Failed");
}

void json_form(json::Record<AccountSnapshot>& form) {
    form.type("AccountSnapshot", kModule,
              "Everything the UI needs. `revision` grows with every change, so a window drops a\n"
              "snapshot older than the one it shows.");
    // Phase and problem are separate fields, so a failure can be reported beside whichever phase
    // holds at the time.
    form.field("phase", &AccountSnapshot::phase);
    form.field("problem", &AccountSnapshot::problem);
    form.field("revision", &AccountSnapshot::revision);
}

// The one form here with the refresh token. AccountSnapshot has no such field, and neither does
// the profile they share, which keeps the token out of what the UI receives; a field added to the
// profile would appear in both.
void json_form(json::Record<StoredAccount>& form) {
    form.type("StoredAccount", kModule);
    form.field("refresh_token", &StoredAccount::refresh_token);
    form.field("profile", &StoredAccount::profile);
}

}  // namespace pimo_capture_core::account
