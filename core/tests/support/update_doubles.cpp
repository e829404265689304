/*
 * Each server method counts its call, then hands over to the test's function if one is set.
 */
#include "core/tests/support/update_doubles.hpp"

namespace pimo_capture_core::test_support {

std::expected<std::optional<std::string>, update::UpdateError> FakeUpdateServer::check() {
    // Counted before the script runs, so a test can see that a call has arrived while its script
    // still blocks.
    ++checks;
    if (on_check)
        return on_check();
    return std::nullopt;
}

std::expected<void, update::UpdateError> FakeUpdateServer::download(
    const ports::DownloadProgress& progress) {
    ++downloads;
    if (on_download)
        return on_download(progress);
    return {};
}

std::expected<void, update::UpdateError> FakeUpdateServer::install() {
    ++installs;
    if (on_install)
        return on_install();
    return {};
}

ports::AppLocation FakeAppLocator::app_location() {
    ++asked;
    return location;
}

}  // namespace pimo_capture_core::test_support
