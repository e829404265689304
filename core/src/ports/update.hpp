// The ports of the update service: the update server (the application's wrapper of its
// updater), which remembers between calls the release it found and the download it made, and
// the locator that tells where the application runs from.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/src/update.hpp"

namespace pimo_capture_core::ports {

using update::UpdateError;

// Where the application runs from.
enum class AppLocation : std::uint8_t {
    // An ordinary location that the updater can replace in place.
    Replaceable,
    // Opened from a read-only volume such as a disk image.
    ReadOnlyVolume,
    // Run from the system's randomised copy of a downloaded application.
    Translocated,
};

// The variant's name, as the log shows it.
std::string_view location_name(AppLocation location);

inline std::ostream& operator<<(std::ostream& out, AppLocation location) {
    return out << location_name(location);
}

// Told the whole percentage downloaded so far.
using DownloadProgress = std::function<void(std::uint8_t)>;

class UpdateServer {
  public:
    virtual ~UpdateServer() = default;
    // The version of a newer release, none when the running one is the newest; remembers the
    // release found (or that there is none) and forgets an earlier download.
    virtual std::expected<std::optional<std::string>, UpdateError> check() = 0;
    // Downloads and verifies the release the last check found; fails when none was found.
    virtual std::expected<void, UpdateError> download(const DownloadProgress& progress) = 0;
    // Puts the download in place of the running application; `UpdateError::ReadOnlyVolume`
    // when it cannot be replaced; fails when nothing was downloaded.
    virtual std::expected<void, UpdateError> install() = 0;
};

class AppLocator {
  public:
    virtual ~AppLocator() = default;
    // Never fails: `Replaceable` when the location is neither of the other two.
    virtual AppLocation app_location() = 0;
};

}  // namespace pimo_capture_core::ports
