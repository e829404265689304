// The signed-in account as one item of the desktop's keyring, its value the stored account's
// compact JSON.
#pragma once

#include <optional>

#include "core/src/error.hpp"
#include "core/src/ports/account.hpp"

namespace pimo_capture_platform_linux::keychain {

// No account when the item is missing, or unreadable (logged without its contents).
pimo_capture_core::Result<std::optional<pimo_capture_core::ports::StoredAccount>> load_account();
pimo_capture_core::Result<void> save_account(
    const pimo_capture_core::ports::StoredAccount& account);
pimo_capture_core::Result<void> delete_account();

}  // namespace pimo_capture_platform_linux::keychain
