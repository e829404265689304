// Keeping the application up to date: ask the update server whether a newer version exists,
// download it at once with progress, install it when the application quits to update, and
// announce every change as an `UpdateSnapshot`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/src/json/fwd.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::ports {
class UpdateServer;
class AppLocator;
}  // namespace pimo_capture_core::ports

namespace pimo_capture_core::update {

using time::SysTime;

namespace phase {
/// This build does not update itself: a development build.
struct Unavailable {
    bool operator==(const Unavailable&) const = default;
};
/// Not checked yet, or the last check failed or could not start (the problem says why).
struct Idle {
    bool operator==(const Idle&) const = default;
};
/// The last check found no newer version.
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
/// `percent` is `None` until the server says how big the download is.
struct Downloading {
    std::string version;
    std::optional<std::uint8_t> percent;
    bool operator==(const Downloading&) const = default;
};
/// Downloaded and verified; installed when the app quits.
struct Ready {
    std::string version;
    bool operator==(const Ready&) const = default;
};
/// Put in place of this app, which runs the old version until it quits.
struct Installed {
    std::string version;
    bool operator==(const Installed&) const = default;
};
}  // namespace phase

/// Where updating stands, as the UI shows it.
struct UpdatePhase : std::variant<phase::Unavailable, phase::Idle, phase::UpToDate, phase::Checking,
                                  phase::Downloading, phase::Ready, phase::Installed> {
    using variant::variant;
};

/// The last failure worth telling the user about; cleared by the next check.
enum class UpdateProblem : std::uint8_t {
    Unreachable,
    Failed,
    ReadOnlyVolume,
    Translocated,
    InstallFailed,
};

/// Everything the UI needs. `revision` grows with every change, so a window drops a
/// snapshot older than the one it shows.
struct UpdateSnapshot {
    /// The version running now.
    std::string current_version;
    UpdatePhase phase;
    std::optional<UpdateProblem> problem;
    std::uint32_t revision = 0;
    bool operator==(const UpdateSnapshot&) const = default;
};

// The failure of an update server operation; its display text goes to the log only.
class UpdateError {
  public:
    enum class Kind : std::uint8_t { Unreachable, ReadOnlyVolume, Other };

    static UpdateError unreachable(std::string text) {
        return {Kind::Unreachable, std::move(text)};
    }
    static UpdateError read_only_volume() { return {Kind::ReadOnlyVolume, {}}; }
    static UpdateError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "the update server cannot be reached: {}", "the app is on a read-only volume", or the
    // carried text alone.
    std::string display() const;

    bool operator==(const UpdateError&) const = default;

  private:
    UpdateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

inline std::ostream& operator<<(std::ostream& out, const UpdateError& error) {
    return out << error.display();
}

// What `install` did: nothing (nothing to install, or a check or install under way), the
// installed version's text, or the problem that the failure set.
using InstallResult = std::variant<std::monostate, std::string, UpdateProblem>;

class UpdateService {
  public:
    // Called with each published snapshot on the thread that made the change, with the state
    // lock released; it may call `snapshot`, and a `check` or `install` from it returns at once.
    using Listener = std::function<void(const UpdateSnapshot&)>;

    // Without a server (a build that does not update itself) the service stays `Unavailable`.
    // Nothing is published.
    UpdateService(std::string current_version, std::shared_ptr<ports::UpdateServer> server,
                  std::shared_ptr<ports::AppLocator> locator, Listener on_change);

    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    UpdateSnapshot snapshot() const;

    // Whether an automatic check should run now: idle or up to date, and no check yet or the
    // last one at least six hours before `now`.
    bool check_due(SysTime now) const;

    // One check and, when a newer version exists, its download; blocks for both. Returns the
    // snapshot this call published last, or the current one when the check did not run.
    UpdateSnapshot check(SysTime now);

    // Installs a downloaded update.
    InstallResult install();

  private:
    struct Inner {
        std::optional<SysTime> last_check;
        UpdatePhase phase;
        std::uint32_t revision = 0;
        std::optional<UpdateProblem> problem;
        // The last percentage published by the download under way.
        std::optional<std::uint8_t> last_percent;
    };

    UpdateSnapshot snapshot_of_locked() const;
    // Called with `inner_mutex_` held through `lock`; raises the revision, releases the lock,
    // then tells the listener.
    UpdateSnapshot publish(std::unique_lock<std::mutex>& lock);
    UpdateSnapshot set_phase(UpdatePhase phase);
    UpdateSnapshot set_phase_and_problem(UpdatePhase phase, std::optional<UpdateProblem> problem);
    void report_download(const std::string& version, std::uint8_t percent);

    const std::string current_version_;
    const std::shared_ptr<ports::UpdateServer> server_;
    const std::shared_ptr<ports::AppLocator> locator_;
    const Listener on_change_;
    // Set for the whole of a check or an install; only ever tried, never waited for, so that a
    // listener's `check` on the checking thread returns at once. Taken before inner_mutex_.
    std::atomic_flag checking_;
    mutable std::mutex inner_mutex_;  // guards inner_; never held across a port call
    Inner inner_;
};

// JSON forms: the phase tagged by "kind", the problem as its camelCase name.
void json_form(json::Variant<UpdatePhase>& form);
void json_form(json::Enum<UpdateProblem>& form);
void json_form(json::Record<UpdateSnapshot>& form);

}  // namespace pimo_capture_core::update

template <>
struct fmt::formatter<pimo_capture_core::update::UpdateError> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const pimo_capture_core::update::UpdateError& error, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.display(), ctx);
    }
};
