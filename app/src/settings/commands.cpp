/*
 * Binds the settings, permission and login-item commands to handlers in an ipc::Catalogue and
 * turns their results into answers for the pages. serve is the entry point and registers two
 * groups of lambdas; some answer within the call, others hand their work to
 * shell::tasks::TaskRuntime and await it. An awaited result can fail in the pool and again in the
 * work itself, so the code unwraps both layers into one IpcError. References to Application,
 * AppState and TaskRuntime are held across suspensions, so those objects must outlive a running
 * command.
 */
#include "app/src/settings/commands.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/commands/permissions.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/commands/settings.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/recent/limits.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/tray/tray.hpp"
#include "framework/src/application.hpp"
#include "framework/src/dialogs.hpp"

namespace pimo_capture_lib::settings {

namespace cmd = pimo_capture_lib::commands;
namespace dialogs = pimo_framework::dialogs;
using ipc::IpcError;
using pimo_framework::application::Application;

namespace {

template <typename T>
using Answer = std::expected<T, IpcError>;
// The same answer from a coroutine: Task<void> yields std::expected<void, IpcError>. An
// asio::awaitable starts only when awaited, so arguments taken by value live in its frame, while
// references must stay valid until it ends.
template <typename T>
using Task = asio::awaitable<Answer<T>>;

// The answer of a settings change that ran on the blocking pool.
Answer<void> saved(const shell::tasks::Outcome<std::expected<void, store::IoError>>& outcome) {
    if (!outcome)
        return std::unexpected(IpcError::from(outcome.error()));
    // The outer layer was the pool's, this one is the store's own result. It may be read only
    // after the outer check, since dereferencing an expected that holds an error is undefined.
    if (!*outcome)
        return std::unexpected(write_failed(outcome->error()));
    return {};
}

// A core answer as the command's.
Answer<void> answered(const pimo_capture_core::Result<void>& result) {
    if (!result)
        return std::unexpected(IpcError::from(result.error()));
    return {};
}

// Runs work that yields a core Result<void> on the pool and flattens both layers: a pool error is
// answered directly, otherwise answered converts the inner result. The task name and the work are
// taken by value because the body runs after the calling lambda has returned.
template <typename F>
Task<void> on_blocking_pool(shell::tasks::TaskRuntime& tasks, std::string task, F work) {
    auto outcome = co_await tasks.blocking(std::move(task), std::move(work));
    if (!outcome)
        co_return std::unexpected(IpcError::from(outcome.error()));
    co_return answered(*outcome);
}

// Checks the limits before any work, changes them on the blocking pool under the Recent store's
// operation lock, and tells the pages when the list changed.
Task<recent::limits::RecentLimitsChange> set_recent_limits(
    Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
    pimo_capture_core::recent::RecentLimits limits, bool remove_unsaved) {
    if (auto valid = limits.validate(); !valid)
        co_return std::unexpected(IpcError::from(valid.error()));
    auto services = shell::managed::of(app).find<recent::Services>();
    if (!services)
        co_return std::unexpected(IpcError::internal("the Recent list is not open"));
    // g++ 12 destroys a temporary with a destructor inside a co_await expression twice, so the
    // work holds plain pointers; the frame keeps both alive.
    const recent::Services* held = services.get();
    store::SettingsStore* settings = &state.settings();
    // Copies the two pointers, the limits and the flag into the work, so the pool reads no locals
    // of this suspended frame.
    auto outcome = co_await tasks.blocking("change the Recent limits", [=] {
        return recent::limits::set_limits(*held->store, limits, remove_unsaved, *settings);
    });
    if (!outcome)
        co_return std::unexpected(IpcError::from(outcome.error()));
    if (!*outcome)
        co_return std::unexpected(IpcError::from(outcome->error()));
    auto [expired, change] = std::move(**outcome);
    // Either half can change the list on its own: something may have expired even though the
    // limits were not saved. With expired false and an alternative other than Saved, the pages are
    // not told.
    if (expired || std::holds_alternative<recent::limits::Saved>(change))
        recent::announce(*held);
    // A structured binding is not moved implicitly on return, so the move is spelled out to avoid
    // a copy.
    co_return std::move(change);
}

// The folder dialog, on the blocking pool.
std::expected<dialogs::Answer, std::string> ask_for_folder(Application& app,
                                                           const std::filesystem::path& start) {
    dialogs::DialogOptions options;
    options.title = std::string(kChooseFolderTitle);
    options.folder = start;
    // Looked up when the dialog code calls it, not when the options are built, so a settings
    // window that has closed by then gives null instead of a stale handle.
    options.parent = [&app]() -> GtkWindow* {
        auto* settings = app.window(window::kLabel);
        return settings != nullptr ? settings->native_handle() : nullptr;
    };
    return dialogs::run_blocking(dialogs::Kind::ChooseFolder, std::move(options));
}

// Makes two separate trips to the pool: the dialog first, and the store update only after a
// choice. It answers the new folder as display text, an empty optional when nothing was chosen, or
// an error. The dialog starts in the present save folder, so a failure to work that out ends the
// command before a dialog opens.
Task<std::optional<std::string>> choose_save_folder(Application& app, shell::AppState& state,
                                                    shell::tasks::TaskRuntime& tasks) {
    auto current = save_folder(state.settings().get());
    if (!current)
        co_return std::unexpected(IpcError::from(current.error()));
    // Named, never temporaries of a co_await: g++ 12 destroys such a temporary twice.
    auto ask = [&app, start = *current] { return ask_for_folder(app, start); };
    // The answer has three layers, peeled in this order below: the pool's error, the dialog's
    // error as a string, and the choice itself, which may be absent.
    auto answer = co_await tasks.blocking("choose the save folder", std::move(ask));
    if (!answer)
        co_return std::unexpected(IpcError::from(answer.error()));
    if (!*answer)
        co_return std::unexpected(IpcError::internal(answer->error()));
    const dialogs::Answer& chosen = **answer;
    // No choice, an empty list and an entry without a path all count as choosing nothing: the
    // command succeeds with an empty optional and the saved folder stays as it was.
    if (!chosen || chosen->empty() || !chosen->front().path)
        co_return std::optional<std::string>();
    // Copied out because the path is needed twice, by the work on the pool and by the answer after
    // it.
    auto folder = *chosen->front().path;
    auto save = [&state, folder] { return state.settings().update(store::SaveFolder{folder}); };
    auto outcome = co_await tasks.blocking("save the save folder", std::move(save));
    if (auto done = saved(outcome); !done)
        co_return std::unexpected(done.error());
    // With the home folder /home/u, choosing /home/u/Shots saves that full path but answers
    // ~/Shots.
    co_return display_path(folder);
}

// Registers the settings commands. A handler's parameters name what it needs, such as the
// application, the state or the task runtime, followed by the command's own arguments. Handlers
// that return a plain Answer finish within the call; those that return a Task may suspend.
void serve_settings(ipc::Catalogue& catalogue) {
    catalogue.serve(cmd::settings::get_settings,
                    [](Application& app, shell::AppState& state) -> Answer<SettingsView> {
                        const auto& store = state.settings();
                        // Without a hotkey registry the view is still built: the null problem
                        // lookup leaves the problem of each shortcut empty.
                        auto hotkeys = shell::managed::of(app).find<shortcuts::registry::Hotkeys>();
                        if (!hotkeys)
                            return view(store.get(), store.shortcuts(), nullptr,
                                        store.unread_file());
                        // The tray shows the hotkeys: it follows a problem that changed.
                        if (hotkeys->refresh())
                            tray::refresh_of(app)->schedule_rebuild();
                        // Built after the refresh, so the view shows the problems as they are now.
                        // The lambda borrows the local hotkeys, which works because view calls it
                        // only while it runs and keeps no copy.
                        return view(
                            store.get(), store.shortcuts(),
                            [&hotkeys](core::shortcuts::ShortcutAction action) {
                                return hotkeys->problem(action);
                            },
                            store.unread_file());
                    });
    catalogue.serve(cmd::settings::set_file_name_pattern,
                    [](shell::AppState& state, std::string pattern) -> Answer<std::string> {
                        return set_file_name_pattern(state.settings(), std::move(pattern));
                    });
    catalogue.serve(cmd::recording::set_recording_options,
                    [](shell::AppState& state,
                       core::recording::options::RecordingOptions options) -> Answer<void> {
                        return set_recording_options(state.settings(), std::move(options));
                    });
    catalogue.serve(
        cmd::settings::set_show_in_dock,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks, bool enabled) -> Task<void> {
            // The work uses enabled by reference; it lives in this coroutine's frame, which stays
            // suspended until the pool is done.
            auto outcome = co_await tasks.blocking("save the Dock setting", [&] {
                return state.settings().update(store::DockIcon{enabled});
            });
            // This desktop has no Dock: once saved, there is nothing to apply.
            co_return saved(outcome);
        });
    catalogue.serve(cmd::settings::set_recent_limits,
                    [](Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                       pimo_capture_core::recent::RecentLimits limits,
                       bool remove_unsaved) -> Task<recent::limits::RecentLimitsChange> {
                        // This lambda is no coroutine itself. It passes its arguments to one,
                        // which copies the limits and the flag into its own frame before the
                        // lambda returns.
                        return set_recent_limits(app, state, tasks, limits, remove_unsaved);
                    });
    catalogue.serve(cmd::settings::choose_save_folder,
                    [](Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks) {
                        return choose_save_folder(app, state, tasks);
                    });
    catalogue.serve(cmd::settings::open_save_folder, [](shell::AppState& state) -> Answer<void> {
        return open_save_folder(state.settings());
    });
    catalogue.serve(cmd::settings::open_settings_section,
                    [](Application& app, SettingsSection section) {
                        window::open_section(app, section, true);
                    });
    catalogue.serve(cmd::settings::custom_colors,
                    [](shell::AppState& state) { return state.settings().custom_colors(); });
    catalogue.serve(
        cmd::settings::add_custom_color,
        [](shell::AppState& state, std::string color) -> Answer<std::vector<std::string>> {
            // The error is a variant: either the colour was refused or the write failed. The
            // visitor turns whichever it holds into an IpcError.
            auto added = state.settings().add_custom_color(color);
            if (!added)
                return std::unexpected(std::visit(
                    [](const auto& error) { return IpcError::from(error); }, added.error()));
            return *added;
        });
    catalogue.serve(
        cmd::settings::remove_custom_color,
        [](shell::AppState& state, std::string color) -> Answer<std::vector<std::string>> {
            // Only the write can fail here, so the error is a plain IoError and needs no visit.
            // The answer is the whole list after the removal.
            auto removed = state.settings().remove_custom_color(color);
            if (!removed)
                return std::unexpected(write_failed(removed.error()));
            return *removed;
        });
}

// Registers the permission and login-item commands, which the platform adapter held by AppState
// carries out. The granted checks and the requests pass the adapter's value straight through and
// have no error of their own to convert.
void serve_permissions(ipc::Catalogue& catalogue) {
    catalogue.serve(cmd::permissions::screen_capture_granted, [](shell::AppState& state) {
        return state.platform()->screen_capture_granted();
    });
    catalogue.serve(cmd::permissions::request_screen_capture, [](shell::AppState& state) {
        return state.platform()->request_screen_capture();
    });
    catalogue.serve(cmd::permissions::open_screen_capture_settings,
                    [](shell::AppState& state) -> Answer<void> {
                        // Called in the handler itself, unlike the other panes below, so only the
                        // adapter's own result has to be converted.
                        return answered(state.platform()->open_screen_capture_settings());
                    });
    catalogue.serve(cmd::permissions::input_monitoring_granted, [](shell::AppState& state) {
        return state.platform()->input_monitoring_granted();
    });
    catalogue.serve(cmd::permissions::request_input_monitoring, [](shell::AppState& state) {
        return state.platform()->request_input_monitoring();
    });
    // X11 has no such pane: the answer is `notSupported`, and no capture is closed for it.
    catalogue.serve(cmd::permissions::open_input_monitoring_settings,
                    [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> Task<void> {
                        // The state parameter is a reference, so the capture refers to the
                        // AppState itself and stays usable after this lambda has returned.
                        return on_blocking_pool(tasks, "open input monitoring settings", [&state] {
                            return state.platform()->open_input_monitoring_settings();
                        });
                    });
    catalogue.serve(cmd::permissions::open_keyboard_settings,
                    [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> Task<void> {
                        return on_blocking_pool(tasks, "open keyboard settings", [&state] {
                            return state.platform()->open_keyboard_settings();
                        });
                    });
    catalogue.serve(cmd::permissions::open_login_items_settings,
                    [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> Task<void> {
                        return on_blocking_pool(tasks, "open login items settings", [&state] {
                            return state.platform()->open_login_items_settings();
                        });
                    });
    catalogue.serve(cmd::permissions::login_item_status,
                    [](shell::AppState& state,
                       shell::tasks::TaskRuntime& tasks) -> Task<core::ports::LoginItemStatus> {
                        // The adapter gives a plain status here, so the pool's error is the only
                        // layer to check.
                        auto status = co_await tasks.blocking("login item status", [&state] {
                            return state.platform()->login_item_status();
                        });
                        if (!status)
                            co_return std::unexpected(IpcError::from(status.error()));
                        co_return *status;
                    });
    catalogue.serve(cmd::permissions::set_launch_at_login,
                    [](shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                       bool enabled) -> Task<core::ports::LoginItemStatus> {
                        auto status = co_await tasks.blocking("set launch at login", [&] {
                            return state.platform()->set_launch_at_login(enabled);
                        });
                        if (!status)
                            co_return std::unexpected(IpcError::from(status.error()));
                        // Changing the setting can fail in the adapter too, so there is a second
                        // layer, and the double dereference below needs both checks first.
                        if (!*status)
                            co_return std::unexpected(IpcError::from(status->error()));
                        // Answers the status the adapter reports instead of echoing the requested
                        // flag.
                        co_return **status;
                    });
}

}  // namespace

// The registered lambdas capture nothing, so they depend on no object from the time of
// registration.
void serve(ipc::Catalogue& catalogue) {
    serve_settings(catalogue);
    serve_permissions(catalogue);
}

}  // namespace pimo_capture_lib::settings
