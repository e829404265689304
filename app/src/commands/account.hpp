// Account commands: their places in the catalogue, arguments and answers, for the dispatcher
// and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/account/records.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "core/src/account.hpp"

namespace pimo_capture_lib::commands::account {

namespace core = pimo_capture_core;

// The template names the run mode, then the answer type, then one type per argument. The answer
// isn't Fallible, so a page gets a snapshot and has no error case to handle.
inline constexpr ipc::Command<ipc::Run::Sync, core::account::AccountSnapshot> account_state{
    48, "account_state", {}, "The account's current snapshot."};
// The Fallible<void> answer carries only success or an error, so a page must listen for the event
// to learn who is signed in.
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>,
                              pimo_capture_lib::account::SignInFrom>
    sign_in{49,
            "sign_in",
            {"from"},
            "Opens the sign-in page in the default browser, only once the web service answers at "
            "its address; the outcome comes as `account-changed`. `from` is the window asking, to "
            "which the browser's hand-back returns."};
inline constexpr ipc::Command<ipc::Run::Sync, core::account::AccountSnapshot> cancel_sign_in{
    50, "cancel_sign_in", {}, "Cancels a sign-in under way; answers with the snapshot."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>> sign_out{
    51, "sign_out", {}, "Signs out here at once, then revokes the sign-in on the server."};

// A command defined above reaches the catalogue only through its line here. The order of the lines
// is free, because the catalogue sorts by number.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(account_state);
    catalogue.declare(sign_in);
    catalogue.declare(cancel_sign_in);
    catalogue.declare(sign_out);
}

}  // namespace pimo_capture_lib::commands::account
