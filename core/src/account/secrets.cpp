/*
 * Derives the three strings of one sign-in from 64 random bytes: the first half becomes the
 * verifier, a hash of the verifier's text becomes the challenge, and the second half becomes the
 * state.
 */
#include "core/src/account/secrets.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace pimo_capture_core::account::secrets {

std::string base64_url(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock writes the standard alphabet with padding and a final NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    // For 32 bytes the buffer holds 45 characters and 44 are written, so this cuts the NUL; the
    // loop then removes one '=' and leaves 43.
    text.resize(static_cast<std::size_t>(written));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

SignInSecrets SignInSecrets::create(std::span<const std::uint8_t, 64> random) {
    SignInSecrets secrets;
    secrets.code_verifier = base64_url(random.first<32>());
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    // The hash is taken over the verifier's 43 characters, not the 32 bytes behind them, because
    // the server repeats it on the text it is sent.
    SHA256(reinterpret_cast<const unsigned char*>(secrets.code_verifier.data()),
           secrets.code_verifier.size(), digest.data());
    secrets.code_challenge = base64_url(digest);
    secrets.state = base64_url(random.last<32>());
    return secrets;
}

Result<std::array<std::uint8_t, 64>> random_bytes() {
    std::array<std::uint8_t, 64> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::unexpected(Error::platform("the secure random source failed"));
    return bytes;
}

}  // namespace pimo_capture_core::account::secrets
