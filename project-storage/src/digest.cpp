/*
 * Hashes bytes through OpenSSL and spells the digest as hex text. A `Sha256` is ready once built,
 * takes its input in order through `update`, and ends with one `hex` call; `sha256_hex` runs that
 * sequence for a single buffer.
 */
#include "project-storage/src/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace pimo_capture_project_storage::digest {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    // Only allocation can fail here; the store cannot go on without hashing.
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        std::abort();
}

// Defined here because `unique_ptr` needs the complete `Context` to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: 0x3A gives 3, then 10, which picks 'a', so "3a".
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return hash.hex();
}

}  // namespace pimo_capture_project_storage::digest
