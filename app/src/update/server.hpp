// The update service's server over the framework's updater: remembers the release the last check
// found and the verified download, and translates the updater's failures into update errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/ports/update.hpp"
#include "framework/src/updater.hpp"

namespace pimo_capture_lib::update::server {

namespace core = pimo_capture_core;

// The whole percentage of `count` bytes out of an announced `length` (greater than zero).
std::uint8_t percent_of(std::uint64_t count, std::uint64_t length);

// The update error for an updater failure.
core::update::UpdateError plugin_error(const pimo_framework::updater::Error& error);

class PluginServer final : public core::ports::UpdateServer {
  public:
    explicit PluginServer(std::unique_ptr<pimo_framework::updater::Updater> updater)
        : updater_(std::move(updater)) {}

    std::expected<std::optional<std::string>, core::update::UpdateError> check() override;
    std::expected<void, core::update::UpdateError> download(
        const core::ports::DownloadProgress& progress) override;
    std::expected<void, core::update::UpdateError> install() override;

  private:
    const std::unique_ptr<pimo_framework::updater::Updater> updater_;
    std::mutex release_mutex_;  // guards pending_; never held with download_mutex_
    std::optional<pimo_framework::updater::Release> pending_;
    std::mutex download_mutex_;  // guards downloaded_; held through an install
    std::optional<std::filesystem::path> downloaded_;
};

}  // namespace pimo_capture_lib::update::server
