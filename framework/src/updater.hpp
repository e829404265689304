// The framework's updater: asks a release manifest over HTTPS whether a newer version exists,
// streams its archive into the cache folder and keeps it only once its minisign signature and
// signed version are proven, and installs it by swapping the installed folder whole.
//
// The manifest, of our own form:
//   {"version": "0.1.4",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<minisign file text>"}}}
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pimo_framework::updater {

struct Error {
    enum class Kind : std::uint8_t {
        // The manifest address answered nothing that could be a release.
        NoValidRelease,
        // The connection, a time limit or the transfer failed.
        Network,
        // The installed folder cannot be replaced (read-only volume, or not ours to write).
        ReadOnly,
        FileSystem,
        // A bad manifest, a signature that does not prove the download, a failed unpack, …
        Other,
    };
    Kind kind;
    std::string text;
};

struct Config {
    // HTTPS only.
    std::string manifest_url{};
    // The base64 of a minisign public-key file (152 characters).
    std::string public_key{};
    std::string current_version{};
    // The manifest's platform entry for this build.
    std::string target = "linux-x86_64";
    // Where downloads are kept.
    std::filesystem::path download_folder{};
    // The folder an install replaces, and the program it must hold (relative to it).
    std::filesystem::path installed_folder{};
    std::string program{};
    // Empty: the system's trust store.
    std::string trusted_ca_pem{};
    std::chrono::milliseconds check_limit{30'000};
    std::chrono::milliseconds download_limit{900'000};
};

struct Release {
    std::string version;
    std::string url;
    std::string signature;
};

// Told each chunk's length as it arrives, and the length the server announced, if any.
using ChunkReport = std::function<void(std::size_t chunk, std::optional<std::uint64_t> length)>;

// Whether `candidate` is a newer version than `current` (dotted numbers; a pre-release part
// after '-' ranks below the same version without one). None when either cannot be read.
std::optional<bool> is_newer(const std::string& candidate, const std::string& current);

// The release a manifest's body offers `target`; none when its version is not newer than
// `current_version`. A body that is not a JSON object fails as `NoValidRelease`.
std::expected<std::optional<Release>, Error> read_manifest(std::string_view body,
                                                           const std::string& current_version,
                                                           const std::string& target);

class Updater {
  public:
    // Fails on an address that is not HTTPS or a key that is not a minisign public key.
    static std::expected<std::unique_ptr<Updater>, Error> create(Config config);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The newer release the manifest offers, or none. Blocks.
    std::expected<std::optional<Release>, Error> check() const;
    // Streams the release into the download folder and proves it; answers the kept file, which
    // replaces any earlier one. On failure nothing new is kept. Blocks.
    std::expected<std::filesystem::path, Error> download(const Release& release,
                                                         const ChunkReport& report) const;
    // Puts the downloaded archive in place of the installed folder. Blocks.
    std::expected<void, Error> install(const std::filesystem::path& archive) const;

  private:
    struct State;
    explicit Updater(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pimo_framework::updater
