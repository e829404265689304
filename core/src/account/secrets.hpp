// The one-time secrets of one browser sign-in with a proof key (PKCE, RFC 7636, method S256):
// the code verifier, its challenge and the state the callback must carry back. They are made
// fresh for each sign-in, kept only in memory, and never stored, logged or shown.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/src/error.hpp"

namespace pimo_capture_core::account::secrets {

struct SignInSecrets {
    // 43 characters of the URL-safe Base64 alphabet each.
    std::string code_verifier;
    std::string code_challenge;
    std::string state;

    // The verifier from the first 32 bytes, its SHA-256 challenge, the state from the last 32.
    // The bytes must come from the system's secure random source (`random_bytes`).
    static SignInSecrets create(std::span<const std::uint8_t, 64> random);
};

// 64 bytes from the system's secure random source, for one sign-in.
Result<std::array<std::uint8_t, 64>> random_bytes();

// RFC 4648 section 5 without padding: 32 bytes give exactly 43 characters.
std::string base64_url(std::span<const std::uint8_t> bytes);

}  // namespace pimo_capture_core::account::secrets
