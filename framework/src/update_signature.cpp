/*
 * Parses minisign public keys and signatures and checks a file against them with OpenSSL. The two
 * parsers turn text into fixed-size fields, verify_file uses those to check first the file and
 * then the trusted comment, and signed_version picks the version out of that comment. No state is
 * kept between calls. signed_version checks no signature itself, so its input should be what
 * verify_file returned.
 */
#include "framework/src/update_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

namespace pimo_framework::updater {

namespace {

// The prefix is not part of the signed text: parse_signature cuts it off, and verify_file checks
// only what follows it.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// Strict standard base64; none on any other character or a length that is not whole quads.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    for (char c : text) {
        // Checked here because EVP_DecodeBlock skips white space around the text, which strict
        // decoding must refuse.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok)
            return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // Padding may stand only at the end, so "ab=c" is refused.
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int written =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" reports 3 bytes; taking off the
    // 2 for padding leaves the single byte "M".
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

// The file's lines without their ending (a final line ending is optional; CR before LF dropped).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into the caller's text, which must outlive them. "a\r\nb\n" gives "a"
    // and "b", with no empty third line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Answers false both for a signature that does not match and for a failed OpenSSL setup, so an
// error can never pass as a match.
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t> message,
                      const std::array<std::uint8_t, 64>& signature) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here.
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 is checked in one call over the whole message. The result can also be negative on
    // error, hence the comparison with 1.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

// What was signed: the file's BLAKE2b-512 digest, or the whole file.
std::expected<std::vector<std::uint8_t>, std::string> signed_message(
    const std::filesystem::path& file, bool prehashed) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected("cannot read the downloaded update");
    std::vector<char> buffer(1 << 16);
    // Without prehashing the whole file has to be in memory, because the Ed25519 check cannot be
    // fed in pieces.
    if (!prehashed) {
        std::vector<std::uint8_t> whole;
        // The last, short read fails yet still delivers bytes, which gcount reveals. A file of
        // 100000 bytes comes as 65536, then 34464 with a failed read, then nothing.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               in.gcount() > 0)
            whole.insert(whole.end(), buffer.begin(), buffer.begin() + in.gcount());
        // Reaching the end sets the fail bit as well, so only bad() tells a real read error.
        if (in.bad())
            return std::unexpected("cannot read the downloaded update");
        return whole;
    }
    std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return std::unexpected("BLAKE2b-512 is not available");
    // Hashing buffer by buffer keeps memory use the same however large the file is.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return std::unexpected("cannot read the downloaded update");
    // Sized for the largest digest OpenSSL has, then cut to the length it reports, 64 bytes for
    // BLAKE2b-512.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    digest.resize(length);
    return digest;
}

}  // namespace

// Decodes base64 twice: the outer layer yields the key file's text, and that text's second line
// holds the key itself.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    auto file = decode_base64(text);
    if (!file)
        return std::unexpected("the update key is not base64");
    // Must stay alive while lines is in use, since the lines point into it.
    const std::string contents(file->begin(), file->end());
    auto lines = lines_of(contents);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected("the update key is not a minisign public key");
    auto raw = decode_base64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected("the update key is not a minisign Ed25519 public key");
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

// Reads the untrusted comment, the signature, the trusted comment and the global signature, in
// that order. It checks form only; nothing is proven until verify_file runs.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected("the signature is not a minisign signature");
    auto raw = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature is a bare 64.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return std::unexpected("the signature is not a minisign signature");
    Signature signature;
    // "ED" marks a signature over the digest and "Ed" one over the file itself. The case of the
    // second letter is the only difference.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        signature.prehashed = true;
    else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd'))
        return std::unexpected("the signature's algorithm is not supported");
    std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

std::expected<std::string, std::string> verify_file(const std::filesystem::path& file,
                                                    const Signature& signature,
                                                    const PublicKey& key) {
    // Gives a clearer message for a wrong key before the file is read. The id proves nothing by
    // itself; the signature checks below do.
    if (signature.key_id != key.key_id)
        return std::unexpected("the update was signed with another key");
    auto message = signed_message(file, signature.prehashed);
    if (!message)
        return std::unexpected(message.error());
    if (!ed25519_verifies(key, *message, signature.signature))
        return std::unexpected("the update's signature does not match");
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this signature: one taken from another signature fails.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verifies(key, global, signature.global_signature))
        return std::unexpected("the update's trusted comment does not match its signature");
    return signature.trusted_comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    std::optional<std::string> version;
    std::size_t start = 0;
    // A start equal to the size is allowed, so an empty field after a closing tab is still looked
    // at and the loop then ends.
    while (start <= trusted_comment.size()) {
        auto end = trusted_comment.find('\t', start);
        auto field =
            trusted_comment.substr(start, end == std::string_view::npos ? end : end - start);
        if (field.starts_with("version:")) {
            // With two version fields there is no telling which one is meant, so neither is used.
            if (version)
                return std::nullopt;
            // Skips the 8 characters of "version:". A field with nothing after them gives an empty
            // string, not none.
            version = std::string(field.substr(8));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return version;
}

}  // namespace pimo_framework::updater
