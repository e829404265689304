// Account commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "core/src/account.hpp"

namespace pimo_capture_lib::commands::account {

namespace core = pimo_capture_core;

inline constexpr ipc::Command<ipc::Run::Sync, core::account::AccountSnapshot> account_state{
    48, "account_state", {}, "The account's current snapshot."};
inline constexpr ipc::Command<ipc::Run::Sync, core::account::AccountSnapshot> cancel_sign_in{
    50, "cancel_sign_in", {}, "Cancels a sign-in under way; answers with the snapshot."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> sign_out{
    51, "sign_out", {}, "Signs out here at once, then revokes the sign-in on the server."};

// Not declared until their records exist: `sign_in` (SignInFrom).

inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(account_state);
    catalogue.declare(cancel_sign_in);
    catalogue.declare(sign_out);
}

}  // namespace pimo_capture_lib::commands::account
