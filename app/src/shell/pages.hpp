// The pages stored inside the program: every file of the page build as one Brotli stream, found
// for a request on the application's own origin by the page lookup, and served with the pages'
// security policy on documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/src/scheme.hpp"

namespace pimo_capture_lib::shell::pages {

struct StoredAsset {
    std::string_view path;    // "/main.html", "/assets/ipc-<hash>.js"
    std::string_view brotli;  // one Brotli stream, 22-bit window
    std::size_t plain_size;
};

// The hash sources of the scripts written inline in one document.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
    std::span<const StoredAsset> assets;              // sorted by path
    std::span<const std::string_view> script_hashes;  // sorted, "'sha256-<base64>'"
    std::span<const PageHashes> page_hashes;
};

// The store compiled into the program, written by the page build.
const EmbeddedAssets& embedded_assets();

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::string_view brotli);

// The "'sha256-<base64>'" source of some bytes, as the policy lists scripts.
std::string hash_source(std::span<const std::uint8_t> bytes);

// The policy a document is served with: the configured directives, then `script-src 'self'` with
// every script hash and the document's own inline hashes.
std::string served_policy(std::string_view configured,
                          std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> inline_hashes);

// Where the lookup reads files: the table compiled in, or, in a development run, the folder the
// page build writes (read afresh on every request, as the build rewrites it).
class Source {
  public:
    static Source embedded(const EmbeddedAssets& assets);
    static Source folder(std::filesystem::path folder);

    bool has(std::string_view key) const;
    std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view key) const;
    std::vector<std::string> script_hashes() const;
    std::vector<std::string> inline_hashes(std::string_view page) const;

  private:
    const EmbeddedAssets* assets_ = nullptr;
    std::filesystem::path folder_;
};

// The key a URL path is served from (the lookup's fallbacks, each logged), or "asset not found:
// <path>".
std::expected<std::string, std::string> find_key(const Source& source, std::string_view url_path);

// Serves requests on the application's own origin from `source`.
pimo_framework::scheme::AssetResolver resolver(Source source, std::string configured_policy);

}  // namespace pimo_capture_lib::shell::pages
