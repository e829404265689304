/*
 * Adapts the framework's updater to the update service's three steps: check, download, install. A
 * check stores the release it found, a download fetches that release and stores the file's path,
 * and an install uses that path; a step whose predecessor left nothing returns an error. The
 * release and the path have separate mutexes, taken one after the other.
 */
#include "app/src/update/server.hpp"

#include <algorithm>
#include <system_error>

namespace pimo_capture_lib::update::server {

using core::update::UpdateError;
namespace updater = pimo_framework::updater;

// Capping `count` keeps the result within 0 to 100: 1 of 3 gives 33, 250 of 200 gives 100. A zero
// `length` would divide by zero, so `download` tests it first.
std::uint8_t percent_of(std::uint64_t count, std::uint64_t length) {
    return static_cast<std::uint8_t>(std::min(count, length) * 100 / length);
}

// A missing valid release counts as unreachable, like a network failure. The read-only case drops
// the updater's text.
UpdateError plugin_error(const updater::Error& error) {
    switch (error.kind) {
        case updater::Error::Kind::NoValidRelease:
        case updater::Error::Kind::Network:
            return UpdateError::unreachable(error.text);
        case updater::Error::Kind::ReadOnly:
            return UpdateError::read_only_volume();
        case updater::Error::Kind::FileSystem:
        case updater::Error::Kind::Other:
            break;
    }
    return UpdateError::other(error.text);
}

std::expected<std::optional<std::string>, UpdateError> PluginServer::check() {
    // A failed check returns before anything is changed, so the earlier release and download
    // remain usable.
    auto found = updater_->check();
    if (!found)
        return std::unexpected(plugin_error(found.error()));
    {
        // The earlier download is of no use once the manifest has spoken again.
        std::lock_guard lock(download_mutex_);
        if (downloaded_) {
            std::error_code ignored;
            std::filesystem::remove(*downloaded_, ignored);
            downloaded_.reset();
        }
    }
    std::optional<std::string> version;
    if (*found)
        version = (*found)->version;
    std::lock_guard lock(release_mutex_);
    // Also stores an empty result, after which `download` refuses to start. The version was copied
    // out above because this move takes the release.
    pending_ = std::move(*found);
    return version;
}

std::expected<void, UpdateError> PluginServer::download(
    const core::ports::DownloadProgress& progress) {
    std::optional<updater::Release> release;
    {
        std::lock_guard lock(release_mutex_);
        // Copied so the lock isn't held for the length of the transfer.
        release = pending_;
    }
    if (!release)
        return std::unexpected(UpdateError::other("no release to download"));
    std::uint64_t count = 0;
    auto kept =
        updater_->download(*release, [&](std::size_t chunk, std::optional<std::uint64_t> length) {
            // Chunks are summed even when no length is announced, though progress is then not
            // reported. With a length of 400, two chunks of 100 report 25 and 50.
            count += chunk;
            if (length && *length > 0 && progress)
                progress(percent_of(count, *length));
        });
    if (!kept)
        return std::unexpected(plugin_error(kept.error()));
    std::lock_guard lock(download_mutex_);
    downloaded_ = std::move(*kept);
    return {};
}

std::expected<void, UpdateError> PluginServer::install() {
    {
        std::lock_guard lock(release_mutex_);
        if (!pending_)
            return std::unexpected(UpdateError::other("no release to install"));
    }
    // Held until the updater returns, so a check running meanwhile can't delete the file being
    // installed.
    std::lock_guard lock(download_mutex_);
    if (!downloaded_)
        return std::unexpected(UpdateError::other("nothing downloaded"));
    if (auto installed = updater_->install(*downloaded_); !installed)
        return std::unexpected(plugin_error(installed.error()));
    return {};
}

}  // namespace pimo_capture_lib::update::server
