// The user's keyring through the Secret Service (libsecret): one opaque value per (service,
// account), an item of the default collection. There is no other store: without a Secret Service
// on the session bus, or with the collection locked, every call fails.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace pimo_capture_native::keychain {

// The failure's text: "keychain error {code}: {message}", from the GError.
using KeychainError = std::string;

inline constexpr const char* kItemLabel = "Pimo Capture account";

// The value's bytes; none when there is no such item.
std::expected<std::optional<std::string>, KeychainError> keychainRead(const std::string& service,
                                                                      const std::string& account);
// Replaces the item's value, or adds the item with `kItemLabel`.
std::expected<void, KeychainError> keychainWrite(const std::string& service,
                                                 const std::string& account,
                                                 const std::string& bytes);
// Succeeds when there was nothing to delete.
std::expected<void, KeychainError> keychainDelete(const std::string& service,
                                                  const std::string& account);

}  // namespace pimo_capture_native::keychain
