// Test doubles of the update ports: an update server whose answers a test scripts with functions
// (which may block, to stage races) and whose calls it counts, and a settable application
// location.
#pragma once

#include <atomic>
#include <functional>

#include "core/src/ports/update.hpp"

namespace pimo_capture_core::test_support {

// Without a script: no newer version, and downloads and installs succeed.
class FakeUpdateServer final : public ports::UpdateServer {
  public:
    // Scripts; set them before the service is used from several threads.
    std::function<std::expected<std::optional<std::string>, update::UpdateError>()> on_check;
    std::function<std::expected<void, update::UpdateError>(const ports::DownloadProgress&)>
        on_download;
    std::function<std::expected<void, update::UpdateError>()> on_install;

    std::expected<std::optional<std::string>, update::UpdateError> check() override;
    std::expected<void, update::UpdateError> download(
        const ports::DownloadProgress& progress) override;
    std::expected<void, update::UpdateError> install() override;

    std::atomic<int> checks = 0;
    std::atomic<int> downloads = 0;
    std::atomic<int> installs = 0;
};

class FakeAppLocator final : public ports::AppLocator {
  public:
    ports::AppLocation app_location() override;

    std::atomic<ports::AppLocation> location = ports::AppLocation::Replaceable;
    std::atomic<int> asked = 0;
};

}  // namespace pimo_capture_core::test_support
