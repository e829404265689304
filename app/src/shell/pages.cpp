/*
 * Turns a URL path into a servable asset. The resolver's lambda has find_key settle on a key that
 * the Source holds, reads the bytes, and for HTML adds a Content-Security-Policy header built from
 * the script hashes. A Source works on the embedded table when assets_ is set, decompressing on
 * each read, and otherwise on a folder, where files are read and scripts hashed at the time of the
 * call. Keys begin with a slash in both modes.
 */
#include "app/src/shell/pages.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/src/log.hpp"
#include "core/src/percent.hpp"

namespace pimo_capture_lib::shell::pages {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::pages";

// The suffix match is case-sensitive, and an unlisted extension such as ".woff2" falls through to
// the generic binary type.
std::string content_type(std::string_view key) {
    if (key.ends_with(".html"))
        return "text/html";
    if (key.ends_with(".js"))
        return "text/javascript";
    if (key.ends_with(".css"))
        return "text/css";
    if (key.ends_with(".svg"))
        return "image/svg+xml";
    if (key.ends_with(".png"))
        return "image/png";
    return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::string_view brotli) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::unexpected("out of memory");
    std::vector<std::uint8_t> out;
    std::size_t available_in = brotli.size();
    auto* next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
    // Starting from this value lets the loop run its first round; afterwards it repeats only while
    // the decoder has filled the chunk and holds more. A 150 KiB file comes out as 64, 64 and 22
    // KiB.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[64 * 1024];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // next_out marks where the decoder stopped writing, so the unfilled rest of a last chunk
        // is left out.
        out.insert(out.end(), chunk, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    // The whole input is offered at once, so a decoder still asking for input means a truncated
    // stream. Input left after success means extra bytes follow the stream, which is refused too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
        return std::unexpected("the stored stream is damaged");
    return out;
}

std::string hash_source(std::span<const std::uint8_t> bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    // The 32 digest bytes become 11 groups of 4 base64 characters, 44 in all, and EVP_EncodeBlock
    // adds a terminating NUL, hence 45. Only the 44 go into the result.
    unsigned char text[45];
    EVP_EncodeBlock(text, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(text), 44) + "'";
}

// The configured text should hold no script-src of its own: browsers honour the first directive of
// a name, so the one appended here would be ignored.
std::string served_policy(std::string_view configured,
                          std::span<const std::string_view> script_hashes,
                          std::span<const std::string_view> inline_hashes) {
    std::string policy(configured);
    policy += "; script-src 'self'";
    for (auto hashes : {script_hashes, inline_hashes}) {
        for (auto hash : hashes) {
            policy += ' ';
            policy += hash;
        }
    }
    return policy;
}

Source Source::embedded(const EmbeddedAssets& assets) {
    Source source;
    // Only the address is kept, so the table must outlive this Source and its copies, including
    // the one inside a resolver.
    source.assets_ = &assets;
    return source;
}

Source Source::folder(std::filesystem::path folder) {
    Source source;
    source.folder_ = std::move(folder);
    return source;
}

namespace {

// The binary search relies on the table being sorted by path. lower_bound gives the first path not
// less than the key, so the equality test tells a hit from a mere neighbour.
const StoredAsset* find_stored(const EmbeddedAssets& assets, std::string_view key) {
    auto found =
        std::lower_bound(assets.assets.begin(), assets.assets.end(), key,
                         [](const StoredAsset& a, std::string_view k) { return a.path < k; });
    return found != assets.assets.end() && found->path == key ? &*found : nullptr;
}

// A key names a file inside the folder only: no "..", no empty or "." segments.
bool inside_folder(std::string_view key) {
    if (!key.starts_with('/'))
        return false;
    std::size_t at = 1;
    // Running up to and including size catches a trailing slash: for "/a/" the third position
    // yields an empty segment and the key is refused. "/assets/a.js" passes with the segments
    // "assets" and "a.js".
    while (at <= key.size()) {
        auto end = key.find('/', at);
        if (end == std::string_view::npos)
            end = key.size();
        auto segment = key.substr(at, end - at);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\0') != std::string_view::npos)
            return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

bool Source::has(std::string_view key) const {
    if (assets_)
        return find_stored(*assets_, key) != nullptr;
    std::error_code ignored;
    // The leading slash must go, because joining an absolute path would replace folder_
    // altogether. A file system error counts as not found.
    return inside_folder(key) && std::filesystem::is_regular_file(
                                     folder_ / std::filesystem::path(key.substr(1)), ignored);
}

std::expected<std::vector<std::uint8_t>, std::string> Source::read(std::string_view key) const {
    if (assets_) {
        const StoredAsset* stored = find_stored(*assets_, key);
        if (!stored)
            return std::unexpected("asset not found: " + std::string(key));
        return decompress(stored->brotli);
    }
    if (!inside_folder(key))
        return std::unexpected("asset not found: " + std::string(key));
    return read_file(folder_ / std::filesystem::path(key.substr(1)));
}

std::vector<std::string> Source::script_hashes() const {
    if (assets_)
        return {assets_->script_hashes.begin(), assets_->script_hashes.end()};
    std::vector<std::string> hashes;
    std::error_code error;
    // Looks only at the files directly in "assets". With the error argument a missing folder gives
    // an empty list instead of an exception, and a script that cannot be opened is left out.
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "assets", error)) {
        if (entry.path().extension() != ".js")
            continue;
        if (auto bytes = read_file(entry.path()))
            hashes.push_back(hash_source(*bytes));
    }
    // Directory order is unspecified; sorting keeps the policy text the same for the same files.
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

std::vector<std::string> Source::inline_hashes(std::string_view page) const {
    if (!assets_)
        return {};  // the page build writes no inline script
    for (const auto& each : assets_->page_hashes) {
        if (each.page == page)
            return {each.hashes.begin(), each.hashes.end()};
    }
    return {};
}

std::expected<std::string, std::string> find_key(const Source& source, std::string_view url_path) {
    // One trailing slash goes, so "/settings/" is looked up as "/settings", and "/" becomes empty
    // and ends as "/index.html".
    if (url_path.ends_with('/'))
        url_path.remove_suffix(1);
    std::string path = pimo_capture_core::percent::decode(url_path);
    if (path.empty())
        path = "index.html";
    // The key is built from the decoded path, so the folder check judges the same text that later
    // names the file.
    std::string key = path.starts_with('/') ? path : "/" + path;
    if (source.has(key))
        return key;
    // For "/settings" this tries "/settings.html", "/settings/index.html" and then "/index.html".
    // An unknown path therefore gets the index page whenever the source has one, even if it asked
    // for a script.
    for (std::string fallback : {key + ".html", key + "/index.html", std::string("/index.html")}) {
        log::debug(kTarget, "asset {} not found; falling back to {}", key, fallback);
        if (source.has(fallback))
            return fallback;
    }
    return std::unexpected("asset not found: " + path);
}

pimo_framework::scheme::AssetResolver resolver(Source source, std::string configured_policy) {
    return [source = std::move(source),
            configured = std::move(configured_policy)](std::string_view url_path)
               -> std::expected<pimo_framework::scheme::Asset, std::string> {
        auto key = find_key(source, url_path);
        if (!key)
            return std::unexpected(key.error());
        auto bytes = source.read(*key);
        // Reading can fail although find_key succeeded: a stored stream may be damaged, or a
        // folder file may have gone since the check.
        if (!bytes) {
            log::error(kTarget, "{}: {}", *key, bytes.error());
            return std::unexpected(bytes.error());
        }
        pimo_framework::scheme::Asset asset{std::move(*bytes), content_type(*key), {}};
        if (key->ends_with(".html")) {
            // Collected anew for each document, so in folder mode the policy follows scripts that
            // were rebuilt while the program runs.
            auto scripts = source.script_hashes();
            auto inline_scripts = source.inline_hashes(*key);
            std::vector<std::string_view> script_views(scripts.begin(), scripts.end());
            std::vector<std::string_view> inline_views(inline_scripts.begin(),
                                                       inline_scripts.end());
            asset.content_type = "text/html; charset=utf-8";
            asset.headers.emplace_back("Content-Security-Policy",
                                       served_policy(configured, script_views, inline_views));
        }
        return asset;
    };
}

}  // namespace pimo_capture_lib::shell::pages
