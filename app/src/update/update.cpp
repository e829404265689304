/*
 * Schedules update checks, connects the update service to the application and serves the pages'
 * update commands. `install` builds a server when there is a version and a base address, wraps it
 * in `Updates` with hooks for time, settings, shutdown and background work, and registers it as
 * managed. The free functions and command handlers find it there and do nothing, or answer with a
 * default, when it is absent. Checks run on the blocking pool, and `announce` passes a changed
 * snapshot to the pages and the tray menu.
 */
#include "app/src/update/update.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

#include "app/src/commands/updates.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/shell/context.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/tray/tray.hpp"
#include "app/src/update/server.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::update {

namespace log = pimo_capture_core::log;
using ipc::IpcError;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::update";

template <typename T>
using Answer = std::expected<T, IpcError>;

// `redirect_error` puts a failed or cancelled wait into `error` instead of throwing, so the caller
// gets false and can end its loop.
asio::awaitable<bool> sleep_on_runtime(std::chrono::seconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    std::error_code error;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

std::shared_ptr<Updates> updates_of(const Application& app) {
    return shell::managed::of(app).find<Updates>();
}

}  // namespace

// The setting, the time since the last check and shutdown must all allow it. The work captures a
// bare `this`, so the object has to outlive the job.
void Updates::check_if_due() {
    if (!hooks_.checks_enabled() || !service_.check_due(hooks_.now()) || !hooks_.accepts_work())
        return;
    hooks_.run_blocking([this] { check_on_worker(); });
}

// Ignores the setting and the interval, since somebody asked for this check; only shutdown holds
// it back.
void Updates::check_now() {
    if (hooks_.accepts_work())
        hooks_.run_blocking([this] { check_on_worker(); });
}

void Updates::check_on_worker() {
    (void)service_.check(hooks_.now());
}

// The shared pointer is taken by value so that the coroutine's frame keeps `Updates` alive across
// each sleep. Turning checks off doesn't end the loop: every pass asks `check_if_due` again, so
// turning them on takes effect without a restart. Only a sleep that returns false ends it.
asio::awaitable<void> periodic_checks(std::shared_ptr<Updates> updates, Sleep sleep) {
    bool awake = co_await sleep(kFirstLook);
    while (awake) {
        updates->check_if_due();
        awake = co_await sleep(kInterval);
    }
}

// Overwrites any manifest address already in `config`. An address the updater rejects is logged
// and gives null, which `install` passes on as having no server.
std::shared_ptr<core::ports::UpdateServer> manifest_url(const std::string& manifest_address,
                                                        pimo_framework::updater::Config config) {
    config.manifest_url = manifest_address;
    auto updater = pimo_framework::updater::Updater::create(std::move(config));
    if (!updater) {
        log::error(kTarget, "invalid update manifest URL {}: {}", manifest_address,
                   updater.error().text);
        return nullptr;
    }
    return std::make_shared<server::PluginServer>(std::move(*updater));
}

std::expected<std::shared_ptr<Updates>, std::string> install(
    Application& app, shell::AppState& state,
    const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
    const std::optional<std::string>& version, std::shared_ptr<tray::MenuRefresh> tray_menu) {
    // Stays null without a version or a base address. That isn't an error: `Updates` is still made
    // and registered, so commands find it.
    std::shared_ptr<core::ports::UpdateServer> server;
    if (version && !base_address().empty()) {
        auto folders = pimo_framework::paths::app_folders();
        std::error_code unreadable;
        // On Linux this link names the running executable, whose folder and file name tell the
        // updater what to replace.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
        if (!folders || unreadable)
            return std::unexpected("the program's folders cannot be found");
        std::string address(base_address());
        // Strips every trailing slash, so a base ending in two slashes joins the manifest path
        // just as one ending in none does.
        while (address.ends_with('/'))
            address.pop_back();
        server = manifest_url(address + std::string(kManifestPath),
                              {.public_key = shell::context::kUpdaterPublicKey,
                               .current_version = *version,
                               .download_folder = folders->cache / "updates",
                               .installed_folder = program.parent_path(),
                               .program = program.filename().string()});
    }
    // The settings and the application are captured by reference and must outlive `Updates`; the
    // task runtime is shared. Each hook reads its value at the time of the call, so a changed
    // setting counts at the next check.
    Hooks hooks{
        .now = [] { return std::chrono::system_clock::now(); },
        .checks_enabled = [&state] { return state.settings().get().check_for_updates; },
        .accepts_work = [&app] { return shell::shutdown::accepts_work(app); },
        .run_blocking =
            [tasks](std::function<void()> work) {
                tasks->spawn_blocking("update check", std::move(work));
            },
    };
    // The callback shares ownership of the tray refresh and dereferences it untested, so
    // `tray_menu` must not be null.
    auto updates = std::make_shared<Updates>(
        version.value_or(std::string()), std::move(server), state.platform(),
        [&app, tray_menu = std::move(tray_menu)](const core::update::UpdateSnapshot& snapshot) {
            announce(app, *tray_menu, snapshot);
        },
        std::move(hooks));
    // Read before the schedule starts. A service that begins as unavailable gets no periodic
    // checks, but is still managed and can report that state.
    const bool unavailable = std::holds_alternative<core::update::phase::Unavailable>(
        updates->service().snapshot().phase);
    shell::managed::of(app).manage(updates);
    if (!unavailable)
        tasks->spawn("update schedule", periodic_checks(updates, &sleep_on_runtime));
    return updates;
}

// The pointer owns nothing: the local shared pointer ends here, and the managed state keeps the
// service alive.
core::update::UpdateService* service(const Application& app) {
    auto updates = updates_of(app);
    return updates ? &updates->service() : nullptr;
}

// A failed emit is logged and doesn't stop the tray refresh. The refresh is only scheduled here,
// so this needn't run on the main thread.
void announce(Application& app, tray::MenuRefresh& tray_menu,
              const core::update::UpdateSnapshot& snapshot) {
    if (auto emitted = ipc::emit(app, UpdateChanged{snapshot}); !emitted)
        log::error(kTarget, "failed to emit update-changed: {}", emitted.error());
    tray_menu.schedule_update();
}

void check_if_due(const Application& app) {
    if (auto updates = updates_of(app))
        updates->check_if_due();
}

void check_now(const Application& app) {
    if (auto updates = updates_of(app))
        updates->check_now();
}

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::updates;
    // Without a service the page gets a default snapshot rather than an error.
    catalogue.serve(cmd::update_state, [](Application& app) {
        auto* updates = service(app);
        return updates ? updates->snapshot() : core::update::UpdateSnapshot{};
    });
    // Answers at once, before the check has run, and also when shutdown kept it from starting.
    // Success here says nothing about an update.
    catalogue.serve(cmd::check_for_updates, [](Application& app) -> Answer<void> {
        check_now(app);
        return {};
    });
    catalogue.serve(cmd::restart_to_update, [](Application& app) -> Answer<void> {
        shell::shutdown::gate(app).restart_to_update();
        return {};
    });
    catalogue.serve(cmd::set_check_for_updates,
                    [](Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                       bool enabled) -> asio::awaitable<Answer<void>> {
                        // Runs on the blocking pool because saving writes to storage; `enabled` is
                        // copied into the job.
                        auto save = [&state, enabled] {
                            return state.settings().update(settings::store::UpdateChecks{enabled});
                        };
                        auto outcome =
                            co_await tasks.blocking("save the update setting", std::move(save));
                        // Two layers of failure: the outer one means the job itself didn't
                        // complete, the inner one that the settings could not be written.
                        if (!outcome)
                            co_return std::unexpected(IpcError::from(outcome.error()));
                        if (!*outcome)
                            co_return std::unexpected(settings::write_failed(outcome->error()));
                        // Must follow the save, because `check_if_due` reads the stored setting
                        // and would otherwise still find checks turned off.
                        if (enabled)
                            check_if_due(app);
                        co_return Answer<void>{};
                    });
}

}  // namespace pimo_capture_lib::update
