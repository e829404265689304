#include "app/src/recent/feature.hpp"

#include <charconv>

#include "app/src/commands/recent.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/opener.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::recent {

namespace log = pimo_capture_core::log;
using ipc::IpcError;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recent_list";

template <typename T>
using Answer = asio::awaitable<std::expected<T, IpcError>>;

// The services once set-up has made them; the commands answer an internal error before that.
std::expected<std::shared_ptr<const Services>, IpcError> services_of(const Application& app) {
    auto services = shell::managed::of(app).find<Services>();
    if (!services)
        return std::unexpected(IpcError::internal("the Recent list is not open"));
    return services;
}

}  // namespace

core::Result<void> act(const Services& services, std::uint32_t id,
                       core::recent::RecentAction action) {
    auto done = perform(services, id, action);
    if (!done)
        log::error(kTarget, "Recent {} of {} failed: {}", action_name(action), id, done.error());
    return done;
}

pimo_framework::scheme::Response thumbnail_response(const Services& services,
                                                    std::string_view id_text) {
    std::uint32_t id = 0;
    auto [end, failure] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    std::optional<std::vector<std::uint8_t>> png;
    if (!id_text.empty() && failure == std::errc{} && end == id_text.data() + id_text.size())
        png = thumbnail(services, id);
    if (!png)
        return {404, {{"Content-Type", "text/plain"}}, {}};
    return {200, {{"Content-Type", "image/png"}}, std::move(*png)};
}

void serve(ipc::Catalogue& catalogue) {
    catalogue.serve(
        commands::recent::list_recent,
        [](Application& app, shell::tasks::TaskRuntime& tasks) -> Answer<RecentListView> {
            auto services = services_of(app);
            if (!services)
                co_return std::unexpected(services.error());
            // The frame keeps the services alive; g++ 12 destroys a temporary with a
            // destructor inside a co_await expression twice, so the work holds none.
            const Services* held = services->get();
            auto view = co_await tasks.blocking(
                "list recent", [held] { return list_view(*held->store, held->clock->now()); });
            if (!view)
                co_return std::unexpected(IpcError::from(view.error()));
            co_return std::move(*view);
        });
    catalogue.serve(commands::recent::recent_action,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t id,
                       core::recent::RecentAction action) -> Answer<void> {
                        // Quitting waits for the action; once it has begun, nothing starts.
                        auto output = shell::shutdown::begin_output(app);
                        if (!output)
                            co_return std::unexpected(IpcError::from(output.error()));
                        auto services = services_of(app);
                        if (!services)
                            co_return std::unexpected(services.error());
                        const Services* held = services->get();
                        auto done = co_await tasks.blocking(
                            "recent action", [held, id, action] { return act(*held, id, action); });
                        if (!done)
                            co_return std::unexpected(IpcError::from(done.error()));
                        if (!*done)
                            co_return std::unexpected(IpcError::from(done->error()));
                        co_return std::expected<void, IpcError>{};
                    });
}

std::expected<std::shared_ptr<Services>, std::string> install(Application& app,
                                                              core::recent::RecentLimits limits) {
    auto folders = pimo_framework::paths::app_folders();
    if (!folders)
        return std::unexpected(folders.error());
    auto& states = shell::managed::of(app);
    const auto& state = states.get<shell::AppState>();
    auto services = std::make_shared<Services>();
    services->clock = std::make_shared<core::time::SystemClock>();
    // The data folder, not the cache: a cleaner may empty the cache, and this folder holds the
    // only copy of every screenshot that was never saved.
    services->store = recent::RecentStore::open(folders->data / "recent", limits, services->clock);
    services->documents = state.documents();
    services->clipboard = state.platform();
    services->open_path = pimo_framework::opener::open_path;
    services->reveal = pimo_framework::opener::reveal;
    services->write_thumbnail = [platform = state.platform()](const Path& source, bool is_video,
                                                              const Path& destination,
                                                              std::uint32_t max_side_px) {
        return platform->write_thumbnail(source, is_video, destination, max_side_px);
    };
    // A finished recording's size comes from its project's movies; the recording's stop calls
    // this on a worker thread, as the reader blocks.
    services->video_info = [platform = state.platform()](const Path& path) {
        return platform->video_info(path);
    };
    services->emit_changed = [&app]() -> std::expected<void, std::string> {
        auto emitted = ipc::emit(app, ipc::RecentChanged{});
        if (!emitted)
            return std::unexpected(emitted.error().message);
        return {};
    };
    // Until the video editor keeps the one editing service, a service of our own over the
    // platform moves the file; no editor session can be open to close.
    services->trash_video = trash_through(
        std::make_shared<core::video_edit::VideoEditService>(state.platform()), state.platform());
    services->fill_unlanded();
    states.manage(services->store);
    states.manage(services);
    return services;
}

}  // namespace pimo_capture_lib::recent
