// Updates in the app: the update service over our updater, the checks the schedule and the
// Settings window start, the announcement of every change to the pages and the tray, and the
// update commands. A build without an update address is a development build: `Unavailable`.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/update/records.hpp"
#include "core/src/ports/update.hpp"
#include "core/src/time.hpp"
#include "core/src/update.hpp"
#include "framework/src/updater.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell {
class AppState;
}
namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}
namespace pimo_capture_lib::tray {
class MenuRefresh;
}

namespace pimo_capture_lib::update {

namespace core = pimo_capture_core;

inline constexpr std::string_view kManifestPath = "/public/capture/latest.json";
inline constexpr std::chrono::seconds kFirstLook{30};
inline constexpr std::chrono::seconds kInterval{900};

// What the checks reach beyond the service; set-up fills it from the application.
struct Hooks {
    std::function<core::time::SysTime()> now;
    // The setting checkForUpdates.
    std::function<bool()> checks_enabled;
    // The quit gate still accepts work.
    std::function<bool()> accepts_work;
    // Starts work on the blocking pool without waiting for it.
    std::function<void(std::function<void()>)> run_blocking;
};

// The managed update state.
class Updates {
  public:
    Updates(std::string current_version, std::shared_ptr<core::ports::UpdateServer> server,
            std::shared_ptr<core::ports::AppLocator> locator,
            core::update::UpdateService::Listener publish, Hooks hooks)
        : hooks_(std::move(hooks)),
          service_(std::move(current_version), std::move(server), std::move(locator),
                   std::move(publish)) {}

    core::update::UpdateService& service() { return service_; }

    // A check on the blocking pool when checks are on, one is due and no quit has begun.
    void check_if_due();
    // A check on the blocking pool unless a quit has begun, whatever the setting and the schedule.
    void check_now();
    // The blocking body of one check; the service publishes what happened.
    void check_on_worker();

  private:
    const Hooks hooks_;
    core::update::UpdateService service_;
};

// Sleeps on the task runtime; answers false once the runtime is going away. A plain function, so
// the schedule's frame holds nothing that could dangle.
using Sleep = asio::awaitable<bool> (*)(std::chrono::seconds);

// The schedule: a first look 30 s after start, then one every 900 s.
asio::awaitable<void> periodic_checks(std::shared_ptr<Updates> updates, Sleep sleep);

// The server for the manifest at `manifest_address`, or none (logged) when the updater refuses
// the address or the key.
std::shared_ptr<core::ports::UpdateServer> manifest_url(const std::string& manifest_address,
                                                        pimo_framework::updater::Config config);

// The update base address of this build; empty in a development build.
std::string_view base_address();

// Set-up: builds the managed `Updates` for the running `version` (none: no update server), which
// reads the checkForUpdates setting from `state`, announcing each change to the pages and
// `tray_menu`, and, unless it is unavailable, starts the schedule. The updates, for the quit and
// the tray.
std::expected<std::shared_ptr<Updates>, std::string> install(
    pimo_framework::application::Application& app, shell::AppState& state,
    const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
    const std::optional<std::string>& version, std::shared_ptr<tray::MenuRefresh> tray_menu);
// The service of `app`'s update state.
core::update::UpdateService* service(const pimo_framework::application::Application& app);

void announce(pimo_framework::application::Application& app, tray::MenuRefresh& tray_menu,
              const core::update::UpdateSnapshot& snapshot);
void check_if_due(const pimo_framework::application::Application& app);
void check_now(const pimo_framework::application::Application& app);

void serve(ipc::Catalogue& catalogue);

}  // namespace pimo_capture_lib::update
