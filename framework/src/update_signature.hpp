// Minisign signatures of downloaded updates, checked with OpenSSL: the verifying key (the base64
// text of a minisign public-key file), a signature file, and the check of a file against both.
// Ed25519 over the file itself, or over its BLAKE2b-512 digest; the trusted comment is proven by
// the global signature before any of it is believed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_framework::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    // The file's BLAKE2b-512 digest was signed rather than the file itself.
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the standard base64 of a whole minisign public-key file (its two lines).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// `text` is a minisign signature file (four lines).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `file` against `signature` made by `key`, then the trusted comment against the global
// signature; answers the proven trusted comment.
std::expected<std::string, std::string> verify_file(const std::filesystem::path& file,
                                                    const Signature& signature,
                                                    const PublicKey& key);

// The value of the trusted comment's `version:` field (fields separated by tabs); none when the
// comment names no version or names it twice.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace pimo_framework::updater
