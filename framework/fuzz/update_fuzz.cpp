// Feeds arbitrary bytes to the updater's readers of what comes from the update server; the first
// byte picks one. 0: the manifest. 1: two versions (see `pimo_fuzz::parts`), compared both ways.
// 2: a verifying key. 3: a signature file and the file it signs, checked with the fuzz key. 4:
// the archive put in place of an installed folder. A release the manifest offers is newer and
// HTTPS; no two versions are each newer than the other; a proven trusted comment is the one the
// signature file carries; an install leaves only the folder beside it, holding the program and no
// link, or the old folder as it was.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "api-client/src/url.hpp"
#include "core/fuzz/scratch.hpp"
#include "framework/src/update_install.hpp"
#include "framework/src/update_signature.hpp"
#include "framework/src/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace updater = pimo_framework::updater;
using pimo_fuzz::check;

constexpr std::string_view kCurrent = "1.1.0";
constexpr std::string_view kTarget = "linux-x86_64";
constexpr std::string_view kProgram = "pimo-capture";
// The public half of a key made for the seed corpus only.
constexpr std::string_view kFuzzKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDJBMTZFQzk2NzA2NzYxClJXUmhaM0NXN0JZcUJPMX"
    "Y2VjBkWk1nSVBlQTJteFpneWlnRmxMaUd4bzJ4NGoxTE9hUmNsWUoyCg==";

void manifest(std::string_view body) {
    auto release = updater::read_manifest(body, std::string(kCurrent), std::string(kTarget));
    if (!release || !*release)
        return;
    check(updater::is_newer((*release)->version, std::string(kCurrent)) == true);
    auto address = pimo_capture_api_client::url::Url::parse((*release)->url);
    check(address.has_value() && address->scheme() == "https");
}

void versions(std::string_view text) {
    const auto two = pimo_fuzz::parts(text, 2);
    const std::string a(two[0]);
    const std::string b(two[1]);
    const auto forward = updater::is_newer(a, b);
    const auto backward = updater::is_newer(b, a);
    check(forward.has_value() == backward.has_value());
    check(!(forward == true && backward == true));
    check(updater::is_newer(a, a) != true);
}

void signature(std::string_view text) {
    static const updater::PublicKey key = updater::parse_public_key(kFuzzKey).value();
    const auto two = pimo_fuzz::parts(text, 2);
    auto parsed = updater::parse_signature(two[0]);
    if (!parsed)
        return;
    (void)updater::signed_version(parsed->trusted_comment);
    const fs::path file = pimo_fuzz::scratch() / "signed";
    pimo_fuzz::write_file(file, two[1]);
    if (auto comment = updater::verify_file(file, *parsed, key))
        check(*comment == parsed->trusted_comment);
}

// Whether anything under `folder` is a link.
bool holds_link(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_symlink())
            return true;
    return false;
}

void install(std::string_view bytes) {
    const fs::path archive = pimo_fuzz::scratch() / "update.archive";
    pimo_fuzz::write_file(archive, bytes);
    const fs::path parent = pimo_fuzz::fresh_folder("installed");
    const fs::path folder = parent / "app";
    pimo_fuzz::write_file(folder / kProgram, "old");
    const auto installed = updater::install_archive(archive, folder, std::string(kProgram));
    check(std::distance(fs::directory_iterator(parent), fs::directory_iterator()) == 1);
    if (!installed) {
        check(pimo_fuzz::read_file(folder / kProgram) == "old");
        return;
    }
    check(fs::is_regular_file(fs::symlink_status(folder / kProgram)));
    check(!holds_link(folder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto public_key = [](std::string_view text) { (void)updater::parse_public_key(text); };
    pimo_fuzz::by_first_byte(data, size, manifest, versions, public_key, signature, install);
    return 0;
}
