// The page store as the build wrote it, checked against the page build's own files, and the
// lookup of request paths with its texts, log lines and policy headers; then the context.
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "app/src/shell/context.hpp"
#include "app/src/shell/pages.hpp"
#include "core/src/log.hpp"
#include "framework/src/desktop_entry.hpp"

namespace pimo_capture_lib::shell::pages {
namespace {

namespace log = pimo_capture_core::log;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which the comparisons and hashes need. A file
// that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// SHA-256 and base64 through OpenSSL's EVP calls, apart from the store's own helper.
std::string independent_hash(const std::string& bytes) {
    // The buffer fits the largest digest OpenSSL has; size then receives the real length, 32 bytes
    // for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    // Base64 turns each started group of three bytes into four characters: 32 bytes make 11 groups
    // and 44 characters. EVP_EncodeBlock also writes a closing zero, which falls on the string's
    // own terminator.
    std::string text(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(size));
    // The single quotes belong to the value, because a Content-Security-Policy writes a hash
    // source in them.
    return "'sha256-" + text + "'";
}

// The window size a Brotli stream header declares (WBITS, RFC 7932 9.1).
int window_bits(std::string_view stream) {
    // The code for the window size is one to seven bits long and starts at the lowest bit, so the
    // first byte is enough. An empty stream makes at() throw.
    auto byte = static_cast<unsigned char>(stream.at(0));
    if ((byte & 1) == 0)
        return 16;
    // With the lowest bit set, the next three bits give sizes 18 to 24 when they are not zero. A
    // byte that ends in the bits 1011 has n = 5, so the window is 22 bits.
    int n = (byte >> 1) & 7;
    if (n != 0)
        return 17 + n;
    // When those three bits are zero, the three after them decide: zero means 17, and otherwise
    // the size is 8 + m, so m = 2 gives 10 and m = 7 gives 15.
    int m = (byte >> 4) & 7;
    return m == 0 ? 17 : 8 + m;
}

const fs::path kDist = PIMO_PAGES_DIST;

TEST(PageStore, HoldsEveryFileOfThePageBuildDecodingWithA22BitWindow) {
    const auto& assets = embedded_assets();
    std::set<std::string> built;
    // Built files are named as the store names them, relative to the build folder with a leading
    // slash and forward slashes, so that the two can be compared as text.
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (entry.is_regular_file())
            built.insert("/" + fs::relative(entry.path(), kDist).generic_string());
    }
    // The loop below looks up stored paths among the built ones and not the other way round, so
    // the two counts are what reveals a built file left out of the store. Both numbers change when
    // the page build gains or loses a file.
    ASSERT_EQ(assets.assets.size(), 34u);
    EXPECT_EQ(built.size(), 34u);
    int documents = 0, scripts = 0, sheets = 0;
    for (const auto& stored : assets.assets) {
        std::string path(stored.path);
        EXPECT_TRUE(built.contains(path)) << path;
        EXPECT_EQ(window_bits(stored.brotli), 22) << path;
        // The store keeps compressed bytes, so each is unpacked and compared with the file on
        // disk, and its length with the recorded plain size.
        auto plain = decompress(stored.brotli);
        ASSERT_TRUE(plain) << path;
        // The leading slash has to go, because joining a path with an absolute one would drop
        // kDist and read from the root of the file system.
        EXPECT_EQ(std::string(plain->begin(), plain->end()), read_text(kDist / path.substr(1)))
            << path;
        EXPECT_EQ(plain->size(), stored.plain_size);
        // Each test adds 0 or 1. The totals 7, 15 and 12 make up all 34 files, so a file of
        // another type would upset the sums.
        documents += path.ends_with(".html");
        scripts += path.ends_with(".js");
        sheets += path.ends_with(".css");
    }
    EXPECT_EQ(documents, 7);
    EXPECT_EQ(scripts, 15);
    EXPECT_EQ(sheets, 12);
    EXPECT_TRUE(std::is_sorted(assets.assets.begin(), assets.assets.end(),
                               [](auto& a, auto& b) { return a.path < b.path; }));
}

TEST(PageStore, ListsTheSortedHashOfEveryScriptAndNoInlineHashes) {
    const auto& assets = embedded_assets();
    std::vector<std::string> expected;
    // This listing does not descend into subfolders, so it relies on the scripts lying directly in
    // assets.
    for (const auto& entry : fs::directory_iterator(kDist / "assets")) {
        if (entry.path().extension() == ".js")
            expected.push_back(independent_hash(read_text(entry.path())));
    }
    // A directory is listed in no fixed order, so the expected hashes are sorted here. The store's
    // own list is compared as it stands, which checks its order as well.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed(assets.script_hashes.begin(), assets.script_hashes.end());
    EXPECT_EQ(listed, expected);
    ASSERT_EQ(listed.size(), 15u);
    // A hash source has 53 characters: 8 for the quote and "sha256-", 44 of base64 and 1 for the
    // closing quote.
    for (const auto& hash : listed)
        EXPECT_EQ(hash.size(), 53u);
    // Each document has its entry even though it has no inline script to hash, so the lists are
    // present but empty.
    ASSERT_EQ(assets.page_hashes.size(), 7u);
    for (const auto& page : assets.page_hashes)
        EXPECT_TRUE(page.hashes.empty()) << page.page;
}

// What one document should contain, with scripts and sheets given by chunk name, because the hash
// in a file name changes with the content. The lists follow the order of the tags in the page.
struct DocumentCase {
    std::string_view page;
    std::string_view title;
    std::string_view entry;
    std::vector<std::string> preloads;
    std::vector<std::string> sheets;
};

// The chunk names of the "/assets/<chunk>-<8 characters>.<ext>" addresses after each `prefix`.
std::vector<std::string> chunk_names(const std::string& html, const std::string& prefix,
                                     std::string_view ext) {
    std::vector<std::string> names;
    // The prefix ends with the opening quote of the attribute, so the address runs from there to
    // the next quote. The search resumes one character past the last match until no tag is left.
    for (auto at = html.find(prefix); at != std::string::npos; at = html.find(prefix, at + 1)) {
        auto start = at + prefix.size();
        auto end = html.find('"', start);
        auto address = html.substr(start, end - start);
        auto dash = address.find('-', 8);  // chunk names hold no "-"; hashes may
        EXPECT_TRUE(address.starts_with("/assets/")) << address;
        // For an address such as /assets/main-Ab3dE_9x.js the dash is at 12 and the length is 24,
        // which leaves 11 characters: 8 of hash and 3 of ".js".
        EXPECT_EQ(address.size() - dash - 1, 8 + ext.size()) << address;
        EXPECT_TRUE(address.ends_with(ext)) << address;
        // Characters 0 to 7 are "/assets/", so the name starts at 8 and ends before the dash: with
        // the dash at 12 the four characters "main" remain.
        names.push_back(address.substr(8, dash - 8));
    }
    return names;
}

TEST(PageStore, DocumentsCarryTheirTitlesEntriesPreloadsAndSheetOrder) {
    // The order of sheets matters to the page, since of two equally specific rules the later one
    // wins; here the document's own sheet comes last. Some chunks, such as icon and titleBar, are
    // preloaded as scripts but have no sheet in these lists.
    const std::vector<DocumentCase> cases = {
        {"main.html", "Pimo Capture", "main", {"ipc", "icon", "titleBar"}, {"ipc", "main"}},
        {"overlay.html",
         "Pimo Capture Overlay",
         "overlay",
         {"ipc", "keyLetter", "recording"},
         {"ipc", "keyLetter", "recording", "overlay"}},
        {"settings.html",
         "Pimo Capture Settings",
         "settings",
         {"ipc", "titleBar", "recording", "shares"},
         {"ipc", "recording", "shares", "settings"}},
        {"share.html", "Share", "share", {"ipc", "shares"}, {"ipc", "shares", "share"}},
        {"editor.html",
         "Pimo Capture Editor",
         "editor",
         {"ipc", "titleBar", "keyLetter", "useEditorLifecycle", "EditorDialog"},
         {"ipc", "keyLetter", "EditorDialog", "editor"}},
        {"image-editor.html",
         "Image Editor \xE2\x80\x93 Pimo Capture",
         "imageEditor",
         {"ipc", "titleBar", "keyLetter", "useEditorLifecycle", "EditorDialog"},
         {"ipc", "keyLetter", "EditorDialog", "imageEditor"}},
        {"onboarding.html", "Pimo Capture", "onboarding", {"ipc", "icon"}, {"ipc", "onboarding"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.page));
        auto html = read_text(kDist / each.page);
        EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
        EXPECT_NE(html.find("<title>" + std::string(each.title) + "</title>"), std::string::npos);
        const std::string script = R"(<script type="module" crossorigin src=")";
        EXPECT_EQ(chunk_names(html, script, ".js"),
                  std::vector<std::string>{std::string(each.entry)});
        EXPECT_EQ(chunk_names(html, R"(<link rel="modulepreload" crossorigin href=")", ".js"),
                  each.preloads);
        EXPECT_EQ(chunk_names(html, R"(<link rel="stylesheet" crossorigin href=")", ".css"),
                  each.sheets);
        // The match includes line breaks and indentation, so a change in how the page build
        // formats its HTML fails here too.
        EXPECT_NE(html.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos);
        // No inline code: one script element, the entry, and no style element.
        EXPECT_EQ(html.find("<style"), std::string::npos);
        // The first and the last occurrence are at the same place only if there is one script
        // element; the next line then shows that it is the module entry.
        EXPECT_EQ(html.find("<script"), html.rfind("<script"));
        EXPECT_EQ(html.find("<script"), html.find(script));
    }
}

// Finds the ipc script by the start and end of its path, as the hash between them differs from
// build to build.
std::string ipc_script() {
    for (const auto& stored : embedded_assets().assets) {
        if (stored.path.starts_with("/assets/ipc-") && stored.path.ends_with(".js"))
            return std::string(stored.path);
    }
    return {};
}

TEST(PageLookup, FindsServesAndRefusesPathsAsTheLookupSays) {
    // The second field holds the stored key when the path is found and the error text when it is
    // not.
    struct Case {
        std::string path;
        std::string key_or_error;
        bool found;
        std::vector<std::string> logged;  // the fallbacks tried, in order
    };
    const std::string script = ipc_script();
    // An exact match logs nothing. Otherwise the lookup tries the path with .html, then its
    // index.html, then /index.html, and logs each try. A trailing slash is dropped first, %2D is
    // decoded to a dash, and "/" is looked up as index.html. A ".." is not resolved, so
    // /assets/../main.html fails although /main.html is stored.
    const std::vector<Case> cases = {
        {"/settings.html", "/settings.html", true, {}},
        {"/settings",
         "/settings.html",
         true,
         {"asset /settings not found; falling back to /settings.html"}},
        {"/settings/",
         "/settings.html",
         true,
         {"asset /settings not found; falling back to /settings.html"}},
        {"/image%2Deditor.html", "/image-editor.html", true, {}},
        {script, script, true, {}},
        {"/",
         "asset not found: index.html",
         false,
         {"asset /index.html not found; falling back to /index.html.html",
          "asset /index.html not found; falling back to /index.html/index.html",
          "asset /index.html not found; falling back to /index.html"}},
        {"/nowhere",
         "asset not found: /nowhere",
         false,
         {"asset /nowhere not found; falling back to /nowhere.html",
          "asset /nowhere not found; falling back to /nowhere/index.html",
          "asset /nowhere not found; falling back to /index.html"}},
        {"/assets/../main.html",
         "asset not found: /assets/../main.html",
         false,
         {"asset /assets/../main.html not found; falling back to /assets/../main.html.html",
          "asset /assets/../main.html not found; falling back to /assets/../main.html/index.html",
          "asset /assets/../main.html not found; falling back to /index.html"}},
    };
    // The fallback lines are checked with the level at Debug; the end of the test puts it back to
    // Info for the tests that follow in the same process.
    log::set_level(log::Level::Debug);
    auto source = Source::embedded(embedded_assets());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path);
        // A new capture for each case keeps the lines of one path out of the next one's list.
        log::Capture capture;
        auto key = find_key(source, each.path);
        ASSERT_EQ(key.has_value(), each.found);
        EXPECT_EQ(each.found ? *key : key.error(), each.key_or_error);
        std::vector<std::string> logged;
        // Records from other log targets are skipped, so unrelated lines do not disturb the
        // comparison.
        for (const auto& record : capture.records()) {
            if (record.target == "pimo_capture_lib::pages")
                logged.push_back(record.message);
        }
        EXPECT_EQ(logged, each.logged);
    }
    log::set_level(log::Level::Info);
}

TEST(PageLookup, DocumentsAloneCarryThePolicyWithEveryScriptHash) {
    auto context = shell::context::generated_context(embedded_assets(), {});
    auto resolve = resolver(Source::embedded(embedded_assets()), context.security_policy);
    // The header is the context's policy with a script-src directive added, which names 'self' and
    // then the script hashes in the store's order.
    std::string expected = context.security_policy + "; script-src 'self'";
    for (auto hash : embedded_assets().script_hashes)
        expected += " " + std::string(hash);
    for (const auto& stored : embedded_assets().assets) {
        SCOPED_TRACE(std::string(stored.path));
        auto asset = resolve(stored.path);
        ASSERT_TRUE(asset);
        auto policy =
            pimo_framework::scheme::find_header(asset->headers, "Content-Security-Policy");
        if (stored.path.ends_with(".html")) {
            ASSERT_TRUE(policy);
            EXPECT_EQ(*policy, expected);
            EXPECT_EQ(asset->content_type, "text/html; charset=utf-8");
        } else {
            // Scripts and sheets go out without the policy and, unlike documents, without a
            // charset in their content type.
            EXPECT_FALSE(policy);
            EXPECT_EQ(asset->content_type,
                      stored.path.ends_with(".js") ? "text/javascript" : "text/css");
        }
    }
    // The resolver passes the lookup's error text on unchanged.
    auto missing = resolve("/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "asset not found: /nowhere");
}

TEST(PageLookup, ADevelopmentRunServesTheBuildFolderThroughTheSameLookup) {
    auto context = shell::context::generated_context(embedded_assets(), {});
    auto from_folder = resolver(Source::folder(kDist), context.security_policy);
    auto from_store = resolver(Source::embedded(embedded_assets()), context.security_policy);
    // The paths cover a fallback, a direct hit, the missing index page and a path that climbs out
    // of the folder. The last must fail from disk just as it does from the store, which has no
    // such key.
    for (std::string path : {"/settings", "/main.html", "/", "/../pages_table.cpp"}) {
        SCOPED_TRACE(path);
        auto a = from_folder(path);
        auto b = from_store(path);
        // Both sides must agree before either is opened: the value exists only on success and the
        // error only on failure.
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
            EXPECT_EQ(a->body, b->body);
            EXPECT_EQ(a->headers, b->headers);
        } else {
            EXPECT_EQ(a.error(), b.error());
        }
    }
}

}  // namespace
}  // namespace pimo_capture_lib::shell::pages

namespace pimo_capture_lib::shell::context {
namespace {

TEST(ApplicationContext, CarriesIdentityPolicyPluginsAndPackage) {
    // The second argument maps a command to the windows that may call it, and is found again in
    // the context's authority at the end of the test.
    auto context =
        generated_context(shell::pages::embedded_assets(), {{{"launch_capture", {"main"}}}});
    EXPECT_EQ(context.product_name, "Pimo Capture");
    EXPECT_EQ(context.version, "0.1.3");
    EXPECT_EQ(context.identifier, "app.pimo.capture");
    EXPECT_EQ(context.identifier.size(), 16u);
    // There is no script-src in this text. The page resolver adds it when it serves a document,
    // because it depends on the hashes in the store.
    EXPECT_EQ(context.security_policy,
              "default-src 'self'; "
              "connect-src 'self' ipc: http://ipc.localhost pimo-capture: "
              "http://pimo-capture.localhost; "
              "img-src 'self' blob: data: pimo-capture: http://pimo-capture.localhost; "
              "media-src 'self' pimo-capture: http://pimo-capture.localhost; "
              "style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; "
              "form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(context.security_policy.size(), 356u);
    EXPECT_EQ(context.build.development_server, "http://localhost:1420/");
    EXPECT_EQ(context.build.distribution_folder, "../dist");
    EXPECT_EQ(context.bundle_icons.size(), 7u);
    EXPECT_EQ(context.bundle_icons.back(), "icons/icon.ico");
    ASSERT_EQ(context.plugins.size(), 2u);
    auto schemes = context.plugins.at("deep-link").find("desktop")->find("schemes");
    // The lookup can come back empty or hold something other than an array, so both are checked
    // before the array is read.
    ASSERT_TRUE(schemes && schemes->as_array());
    EXPECT_EQ(*schemes->as_array(), pimo_capture_core::json::Value::Array{
                                        pimo_capture_core::json::Value("app.pimo.capture")});
    const auto& updater = context.plugins.at("updater");
    EXPECT_EQ(*updater.find("requireSignedVersion")->as_bool(), true);
    EXPECT_EQ(*updater.find("pubkey")->as_string(), kUpdaterPublicKey);
    EXPECT_EQ(context.package.name, "Pimo Capture");
    // The package holds the version as three numbers, which must agree with the text "0.1.3"
    // above.
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 3}));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.description,
              "Pimo Capture desktop app shell: windows, tray, hotkeys and IPC wiring.");
    EXPECT_EQ(context.package.package_name, "pimo-capture");
    // The addresses are compared: the context points at the one embedded store and holds no copy
    // of it.
    EXPECT_EQ(context.assets, &shell::pages::embedded_assets());
    EXPECT_EQ(context.authority.grants.at("launch_capture"), std::vector<std::string>{"main"});
}

TEST(ApplicationContext, TheDeepLinkSchemeIsTheOneTheDesktopEntryHandles) {
    auto context = generated_context(shell::pages::embedded_assets(), {});
    // The reference points into the context, so the context has to stay a named variable for as
    // long as the scheme is used.
    const auto& scheme = *context.plugins.at("deep-link")
                              .find("desktop")
                              ->find("schemes")
                              ->as_array()
                              ->at(0)
                              .as_string();
    // The entry is built from the identifier, while the scheme comes from the plugin settings. If
    // only one of them changed, the desktop would no longer hand the program its links.
    auto entry = pimo_framework::desktop_entry::entry_text({.id = context.identifier,
                                                            .name = context.product_name,
                                                            .executable = "/usr/bin/pimo-capture"});
    // The semicolon that ends the entry is part of the search, so a longer scheme with the same
    // beginning does not match.
    EXPECT_NE(entry.find("x-scheme-handler/" + scheme + ";"), std::string::npos) << entry;
}

TEST(ApplicationContext, UpdaterKeyIsTheBase64OfAMinisignPublicKeyFile) {
    std::string key = kUpdaterPublicKey;
    ASSERT_EQ(key.size(), 152u);
    // Four base64 characters decode to three bytes, so 152 characters need 152 / 4 * 3 = 114
    // bytes.
    std::string file(114, '\0');
    // Returns -1 for malformed input, which the next check catches. Padding is counted as zero
    // bytes, so the text may end in zeros; that does not matter here, as only the starts of the
    // lines are examined.
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                               reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    ASSERT_GT(size, 0);
    file.resize(std::size_t(size));
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
    auto line = file.find('\n');
    // The key itself is on the second line, so without a line break there is nothing further to
    // check.
    ASSERT_NE(line, std::string::npos);
    EXPECT_TRUE(file.substr(line + 1).starts_with("RWS")) << file;  // Ed25519 key, "Ed" in base64
}

}  // namespace
}  // namespace pimo_capture_lib::shell::context
