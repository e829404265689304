/*
 * Finds, downloads and installs program updates. create checks the settings and parses the key
 * once; check reads the manifest and answers a newer release, if there is one; download fetches
 * that release, verifies its signature and signed version, and answers the kept archive's path;
 * install hands such a path to install_archive. install does not check signatures, so it relies on
 * download having done so. The settings, key and HTTP agent live in State, which these steps
 * share.
 */
#include "framework/src/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api-client/src/http.hpp"
#include "api-client/src/url.hpp"
#include "framework/src/update_install.hpp"
#include "framework/src/update_signature.hpp"

namespace pimo_framework::updater {

namespace fs = std::filesystem;
namespace http = pimo_capture_api_client::http;
namespace url = pimo_capture_api_client::url;

namespace {

constexpr unsigned kRedirects = 5;
// 1 MiB.
constexpr std::uint64_t kManifestCap = 1 << 20;
// 8 GiB. The shift is done in 64 bits because the value does not fit in 32.
constexpr std::uint64_t kDownloadCap = std::uint64_t{8} << 30;
// A fixed name, so each kept download replaces the one before and archives do not pile up.
constexpr std::string_view kKeptName = "update.archive";
// Used both for a status other than 200 and for a body that is not a JSON object.
constexpr std::string_view kNoRelease = "Could not fetch a valid release JSON from the remote";

std::unexpected<Error> fail(Error::Kind kind, std::string text) {
    return std::unexpected(Error{kind, std::move(text)});
}

// Text that does not parse as an address counts as not HTTPS.
bool is_https(std::string_view text) {
    auto parsed = url::Url::parse(text);
    return parsed && parsed->scheme() == "https";
}

// Holds however many dotted numbers the text has. pre_release is set whenever there is a dash,
// even with nothing after it.
struct Version {
    std::vector<unsigned long> numbers;
    std::optional<std::string> pre_release;
};

// "1.4.0-rc.1+b7" gives the numbers 1, 4, 0 and the pre-release "rc.1"; the part from the plus
// sign on is dropped.
std::optional<Version> parse_version(std::string_view text) {
    // Has to come before the dash search, or the dash in "1.0.0+a-b" would be taken for the start
    // of a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus);
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        unsigned long number = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Each part must be digits from end to end and fit the type, so "v1", "1..2", "1.2x" and a
        // number that overflows make the whole version unreadable.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        version.numbers.push_back(number);
        if (dot == std::string_view::npos)
            return version;
        text.remove_prefix(dot + 1);
    }
}

// A missing or malformed length gives none, which costs progress reports their total but does not
// stop the download.
std::optional<std::uint64_t> announced_length(const http::Head& head) {
    const std::string* value = http::find_header(head.headers, "content-length");
    if (!value)
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

// Asks for a rename inside the folder to reach the disk. Failure is ignored, since the file is
// usable either way.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// A download file that is deleted unless it is kept.
class PartFile {
  public:
    // Takes over the open descriptor and the file at path: both are cleaned up by the destructor.
    explicit PartFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~PartFile() {
        close();
        if (!kept_)
            (void)::unlink(path_.c_str());
    }
    // A copy would close the same descriptor and delete the same file a second time.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Repeats until every byte is taken, since one write may accept only part of them.
    std::expected<void, std::string> write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::unexpected(
                    fmt::format("cannot write the download: {}", std::strerror(errno)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    // Syncs and closes the file, so that write errors the system had put off are reported before
    // the download is used. No write may follow, because the descriptor is gone.
    std::expected<void, std::string> finish() {
        const bool synced = ::fsync(fd_) == 0;
        // Saved before close, which may change errno.
        const int error = errno;
        close();
        if (!synced)
            return std::unexpected(
                fmt::format("cannot write the download: {}", std::strerror(error)));
        return {};
    }
    const fs::path& path() const { return path_; }
    // To be called once the file has been renamed; until then the destructor still deletes it.
    void keep() { kept_ = true; }

  private:
    // Both finish and the destructor come here, and the -1 makes the second call do nothing.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    fs::path path_;
    int fd_;
    bool kept_ = false;
};

}  // namespace

// None when either version cannot be read, which is different from false, "not newer".
std::optional<bool> is_newer(const std::string& candidate, const std::string& current) {
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    if (!a || !b)
        return std::nullopt;
    const std::size_t count = std::max(a->numbers.size(), b->numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Missing numbers count as zero, so 1.2 and 1.2.0 are equal.
        const auto x = i < a->numbers.size() ? a->numbers[i] : 0;
        const auto y = i < b->numbers.size() ? b->numbers[i] : 0;
        // The first difference decides, compared as numbers: 1.10 is newer than 1.9.
        if (x != y)
            return x > y;
    }
    // With equal numbers the full release is newer than its pre-release: 1.2.0 beats 1.2.0-rc1,
    // and not the other way round.
    if (a->pre_release.has_value() != b->pre_release.has_value())
        return !a->pre_release.has_value();
    // Two pre-releases are compared as plain text, so "rc" is newer than "beta". Equal versions
    // answer false.
    return a->pre_release && *a->pre_release > *b->pre_release;
}

// Has three outcomes: an error for a manifest that cannot be used, an empty optional when there is
// nothing newer, and otherwise the release for target.
std::expected<std::optional<Release>, Error> read_manifest(std::string_view body,
                                                           const std::string& current_version,
                                                           const std::string& target) {
    // With exceptions turned off, bad JSON comes back as a discarded value.
    auto manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail(Error::Kind::NoValidRelease, std::string(kNoRelease));

    auto text_of = [](const nlohmann::json& object,
                      const char* field) -> std::optional<std::string> {
        auto found = object.find(field);
        if (found == object.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    auto version = text_of(manifest, "version");
    if (!version)
        return fail(Error::Kind::Other, "the update manifest has no version");
    auto newer = is_newer(*version, current_version);
    if (!newer)
        return fail(Error::Kind::Other,
                    fmt::format("the update manifest's version cannot be read: {}", *version));
    // Answered before the platforms are looked at, so a manifest with nothing newer need not have
    // an entry for this target.
    if (!*newer)
        return std::optional<Release>{};
    auto platforms = manifest.find("platforms");
    // contains must come before the index, because indexing a missing key in a JSON object that is
    // not const would insert it.
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(target) ||
        !(*platforms)[target].is_object())
        return fail(Error::Kind::Other,
                    fmt::format("the update manifest has no release for {}", target));
    const auto& entry = (*platforms)[target];
    auto address = text_of(entry, "url");
    auto signature = text_of(entry, "signature");
    // The signature only has to be present here; download parses it.
    if (!address || !is_https(*address) || !signature)
        return fail(Error::Kind::Other,
                    fmt::format("the update manifest's release for {} is not valid", target));
    return Release{*version, *address, *signature};
}

// Each Updater owns one State for its whole life, and its methods only read the settings and key
// in it.
struct Updater::State {
    Config config;
    PublicKey key;
    http::Agent agent;

    // The agent reads this->config because the parameter of the same name has been moved from by
    // then. Members are initialised in the order they are declared, so config must stay above
    // agent.
    State(Config config, PublicKey key)
        : config(std::move(config)), key(key), agent(this->config.trusted_ca_pem) {}
};

Updater::Updater(std::unique_ptr<State> state) : state_(std::move(state)) {}
Updater::~Updater() = default;

// Refuses a bad manifest address or key at once, so that no Updater exists without a usable key.
std::expected<std::unique_ptr<Updater>, Error> Updater::create(Config config) {
    if (!is_https(config.manifest_url))
        return fail(
            Error::Kind::Other,
            fmt::format("the manifest address is not an HTTPS address: {}", config.manifest_url));
    auto key = parse_public_key(config.public_key);
    if (!key)
        return fail(Error::Kind::Other, key.error());
    return std::unique_ptr<Updater>(new Updater(std::make_unique<State>(std::move(config), *key)));
}

std::expected<std::optional<Release>, Error> Updater::check() const {
    const Config& config = state_->config;
    http::Request request;
    request.url = config.manifest_url;
    request.headers = {{"Accept", "application/json"}};
    request.overall = config.check_limit;
    // The body of any other status is not wanted; the status check below turns it into an error.
    request.wants_body = [](const http::Head& head) { return head.status == 200; };
    request.max_body = kManifestCap;
    request.max_redirects = kRedirects;
    // A redirect may not lead away from HTTPS, or the check made in create would count for
    // nothing.
    request.may_follow = [](const url::Url& to) { return to.scheme() == "https"; };
    auto answer = state_->agent.send(request);
    if (!answer)
        return fail(Error::Kind::Network, answer.error().text);
    // A reply can arrive and its body still fail, so this is checked apart from the send error.
    if (answer->body_failure)
        return fail(Error::Kind::Network, *answer->body_failure);
    if (answer->head.status != 200)
        return fail(Error::Kind::NoValidRelease, std::string(kNoRelease));
    return read_manifest(answer->body, config.current_version, config.target);
}

// Nothing gets the kept name until the signature and version are proven. Every earlier return
// leaves the temporary file to PartFile, which deletes it.
std::expected<fs::path, Error> Updater::download(const Release& release,
                                                 const ChunkReport& report) const {
    const Config& config = state_->config;
    // Parsed before anything is fetched, so a malformed signature does not cost a whole download.
    auto signature = parse_signature(release.signature);
    if (!signature)
        return fail(Error::Kind::Other, signature.error());
    std::error_code made;
    fs::create_directories(config.download_folder, made);
    if (made)
        return fail(
            Error::Kind::FileSystem,
            fmt::format("cannot make {}: {}", config.download_folder.string(), made.message()));
    // Made in the same folder as the final name, so the rename at the end stays on one file
    // system.
    std::string pattern = config.download_folder / ".download-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(Error::Kind::FileSystem,
                    fmt::format("cannot write the download: {}", std::strerror(errno)));
    // Built after mkostemp, which has put the real name into pattern.
    PartFile part(pattern, fd);

    // Filled in when the response head is seen and passed on with each chunk. Both callbacks hold
    // it by reference, so it must outlive the send.
    std::optional<std::uint64_t> length;
    http::Request request;
    request.url = release.url;
    request.overall = config.download_limit;
    request.wants_body = [&length](const http::Head& head) {
        length = announced_length(head);
        return head.status == 200;
    };
    request.max_body = kDownloadCap;
    request.body_sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
        auto written = part.write(chunk);
        // Only bytes that reached the file are reported. The count is this chunk's size, not a
        // running total, and report may be empty.
        if (written && report)
            report(chunk.size(), length);
        return written;
    };
    request.max_redirects = kRedirects;
    request.may_follow = [](const url::Url& to) { return to.scheme() == "https"; };
    auto answer = state_->agent.send(request);
    if (!answer)
        return fail(Error::Kind::Network, answer.error().text);
    if (answer->body_failure)
        return fail(Error::Kind::Network, *answer->body_failure);
    if (answer->head.status != 200)
        return fail(Error::Kind::Network,
                    fmt::format("the download failed with status {}", answer->head.status));
    // The file is synced and closed before verify_file opens it by path.
    if (auto finished = part.finish(); !finished)
        return fail(Error::Kind::FileSystem, finished.error());

    auto comment = verify_file(part.path(), *signature, state_->key);
    if (!comment)
        return fail(Error::Kind::Other, comment.error());
    auto signed_for = signed_version(*comment);
    if (!signed_for)
        return fail(Error::Kind::Other, "the update's signature names no version");
    // Keeps an older archive with a valid signature from being offered under a newer version. The
    // two are compared as text, so "1.2" does not match "1.2.0".
    if (*signed_for != release.version)
        return fail(Error::Kind::Other, fmt::format("the update was signed for version {}, not {}",
                                                    *signed_for, release.version));

    const fs::path kept = config.download_folder / kKeptName;
    // Replaces an earlier kept archive in one step. If it fails, the new file is deleted and the
    // earlier one stays.
    if (::rename(part.path().c_str(), kept.c_str()) != 0)
        return fail(Error::Kind::FileSystem,
                    fmt::format("cannot keep the download: {}", std::strerror(errno)));
    part.keep();
    sync_folder(config.download_folder);
    return kept;
}

// Passes the archive on and translates the failure: read_only becomes its own error kind, so a
// caller can tell a folder this user cannot replace from a bad archive.
std::expected<void, Error> Updater::install(const fs::path& archive) const {
    const Config& config = state_->config;
    auto installed = install_archive(archive, config.installed_folder, config.program);
    if (!installed)
        return fail(installed.error().read_only ? Error::Kind::ReadOnly : Error::Kind::Other,
                    installed.error().text);
    return {};
}

}  // namespace pimo_framework::updater
