#include "app/src/shell/setup.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <set>

#include "api-client/src/api_client.hpp"
#include "api-client/src/build_config.hpp"
#include "app/src/account/account.hpp"
#include "app/src/capture/capture.hpp"
#include "app/src/image_editor/capture.hpp"
#include "app/src/image_editor/feature.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/launch/links.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/quick_access/quick_access.hpp"
#include "app/src/quick_access/store.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/recording/recording.hpp"
#include "app/src/screenshot/hooks.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/settings/store.hpp"
#include "app/src/settings/window.hpp"
#include "app/src/share/share.hpp"
#include "app/src/shared_links/shared_links.hpp"
#include "app/src/shell/desktop_integration.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/tray/tray.hpp"
#include "app/src/update/update.hpp"
#include "app/src/video_editor/feature.hpp"
#include "app/src/video_editor/storage.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/paths.hpp"
#include "framework/src/scheme.hpp"
#include "project-storage/src/files.hpp"

namespace pimo_capture_lib::shell::setup {

namespace log = pimo_capture_core::log;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::setup";
constexpr std::uint32_t kQuitRequested = 2;

// A failure that leaves the program usable is logged and start-up goes on without the part.
void go_on_without(std::string_view part, const std::string& error) {
    log::warn(kTarget, "set-up of {} failed: {}", part, error);
}

// A failure that stops start-up with its text.
std::expected<void, std::string> stop_start(std::string_view part, const std::string& error) {
    log::error(kTarget, "set-up of {} failed: {}", part, error);
    return std::unexpected(error);
}

// Holds the desktop's logout off while the quit waits for outputs (where a session manager
// honours inhibitors: X11 cannot refuse a logout otherwise). Answers the release.
std::function<void()> hold_logout(Application& app) {
    auto cookie = std::make_shared<std::atomic<guint>>(0);
    (void)app.run_on_main_thread([&app, cookie] {
        cookie->store(gtk_application_inhibit(app.native_handle(), nullptr,
                                              GTK_APPLICATION_INHIBIT_LOGOUT,
                                              "A video is still saving"));
    });
    return [&app, cookie] {
        (void)app.run_on_main_thread([&app, cookie] {
            if (guint held = cookie->exchange(0))
                gtk_application_uninhibit(app.native_handle(), held);
        });
    };
}

shell::shutdown::Steps quit_steps(Application& app,
                                  const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
                                  shell::AppState& state, update::Updates* updates) {
    // A copy this process still owns would vanish with it: the clipboard keeper takes it over
    // first, on the main thread, ahead of the exit queued behind it.
    auto hand_over_clipboard = [&app, platform = state.platform()] {
        if (app.is_main_thread())
            platform->hand_over_clipboard();
        else
            (void)app.run_on_main_thread([platform] { platform->hand_over_clipboard(); });
    };
    return {
        .ask_editors_to_leave =
            [&app] {
                if (auto* editors = shell::work_windows::editors(app))
                    editors->quit_check();
                else
                    shell::shutdown::gate(app).begin();
            },
        .cancel_editor_leaves =
            [&app] {
                if (auto* editors = shell::work_windows::editors(app))
                    editors->cancel_all();
            },
        .close_capture = [&app] { capture::close_on_quit(app); },
        .run_blocking =
            [tasks](std::function<void()> work) {
                tasks->spawn_blocking("finalize before quit", std::move(work));
            },
        .recording = &state.recording(),
        // Stopped as the Stop button stops it: the HUD says it is saving, the project is sealed
        // and listed in Recent before the process may end.
        .stop_recording =
            [&app](pimo_capture_core::recording::RecordingId id) {
                return recording::stop(*recording::environment(app), id);
            },
        .video = &state.video_edit(),
        .updates = updates ? &updates->service() : nullptr,
        .exit =
            [&app, hand_over_clipboard] {
                hand_over_clipboard();
                app.exit(0);
            },
        .restart =
            [&app, hand_over_clipboard] {
                hand_over_clipboard();
                app.restart();
            },
        .warn =
            [&app](const std::string& title) {
                shell::platform::show_toast(app, title, std::nullopt, false);
            },
        .hold_logout = [&app] { return hold_logout(app); },
    };
}

shortcuts::registry::SavedChords saved_chords(settings::store::SettingsStore& store) {
    return {.in_force = [&store] { return store.shortcuts(); },
            .saved = [&store] { return store.get().shortcuts; },
            .write = [&store](const pimo_capture_core::shortcuts::Shortcuts& chords)
                -> std::expected<void, std::string> {
                auto written = store.update(settings::store::Hotkeys{chords});
                if (!written)
                    return std::unexpected(ipc::IpcError::from(written.error()).message());
                return {};
            }};
}

// The account's hand-back returns to the Settings sections or to the Share window.
account::Returns account_returns(Application& app) {
    return {
        .open_account = [&app] { settings::window::open_account(app); },
        .open_shared_links =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::Shared, true);
            },
        .reopen_share = [&app](std::uint32_t job) { return share::window::reopen(app, job); },
        .continue_share = [&app](std::uint32_t) { share::window::continue_after_sign_in(app); },
    };
}

// The screenshot outputs' card and editor, the card's Edit and the image editor's routes reach
// their features.
void connect_screenshot_outputs(Application& app,
                                const std::shared_ptr<quick_access::ShelfStore>& shelf,
                                const std::shared_ptr<recent::Services>& recent) {
    shelf->set_open_editor(
        [&app](const std::filesystem::path& project) { image_editor::open(app, project); });
    screenshot::outputs(app).update([shelf](screenshot::Hooks& hooks) {
        hooks.show_card = [shelf](Application&, screenshot::CardRequest card) {
            quick_access::show_output(*shelf, std::move(card));
        };
        hooks.open_image_editor =
            [](Application& app,
               const std::filesystem::path& project) -> pimo_capture_core::Result<void> {
            image_editor::open(app, project);
            return {};
        };
    });
    shell::protocol::registry(app).update(
        [&app, recent = std::weak_ptr(recent)](shell::protocol::Providers& providers) {
            providers.image_source =
                [&app](std::uint32_t session) -> std::optional<shell::protocol::Content> {
                auto response = image_editor::source_response(app, std::to_string(session));
                if (response.status != 200)
                    return std::nullopt;
                auto type = pimo_framework::scheme::find_header(response.headers, "Content-Type");
                return shell::protocol::Content{std::move(response.body),
                                                std::string(type.value_or("image/png"))};
            };
            providers.render_output = [&app, recent](std::uint32_t session,
                                                     shell::protocol::ImagePurpose purpose,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t> body) {
                return image_editor::output::render_output(
                    app, recent.lock().get(), session,
                    static_cast<image_editor::output::OutputAction>(purpose), width, height, body);
            };
        });
}

// The launcher in front, from the main thread whatever thread asks.
void present_launcher(Application& app) {
    auto scheduled =
        app.run_on_main_thread([&app] { shell::work_windows::present(app, "main", true); });
    if (!scheduled)
        log::error(kTarget, "could not present the launcher: {}", scheduled.error());
}

// What the hotkeys run.
shortcuts::Actions hotkey_actions(Application& app, shell::AppState& state,
                                  shell::tasks::TaskRuntime& tasks,
                                  const std::shared_ptr<tray::MenuRefresh>& tray_menu) {
    return {.begin_capture = [&app](launcher::CaptureMode mode) { capture::begin(app, mode); },
            .present_main = [&app] { present_launcher(app); },
            .toggle_recording = [&app, &state, &tasks,
                                 tray_menu] { recording::toggle(app, state, tasks, tray_menu); },
            .toggle_camera = [&app, &state] { recording::toggle_camera(app, state); }};
}

// What the tray reads and runs; the update leaves its entry empty until it lands. Without a
// hotkey registry the tray shows the saved chords.
tray::Wiring tray_wiring(Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                         const std::shared_ptr<tray::MenuRefresh>& tray_menu,
                         std::shared_ptr<shortcuts::registry::Hotkeys> hotkeys,
                         std::shared_ptr<update::Updates> updates) {
    return {
        .shortcuts =
            [&state, hotkeys = std::move(hotkeys)] {
                return hotkeys ? hotkeys->effective_shortcuts() : state.settings().shortcuts();
            },
        .recording_phase = [&state] { return state.recording().snapshot().phase; },
        .capture_tool = [&state] { return state.settings().get().capture_tool; },
        .capture_active = [&state] { return state.capture().active_session().has_value(); },
        .update_ready =
            [updates = std::move(updates)] {
                if (!updates)
                    return false;
                auto phase = updates->service().snapshot().phase;
                return std::holds_alternative<pimo_capture_core::update::phase::Ready>(phase) ||
                       std::holds_alternative<pimo_capture_core::update::phase::Installed>(phase);
            },
        .launch =
            [&app](launcher::CaptureTool tool, launcher::CaptureSource source) {
                return launcher::launch(app, tool, source);
            },
        .select_tool =
            [&app, tray_menu](launcher::CaptureTool tool) {
                return launcher::select_tool(app, *tray_menu, tool);
            },
        .toggle_recording = [&app, &state, &tasks,
                             tray_menu] { recording::toggle(app, state, tasks, tray_menu); },
        .present_main = [&app] { present_launcher(app); },
        .open_settings =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::General, false);
            },
        .open_recent =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::Recent, true);
            },
        .open_shared_links =
            [&app] {
                settings::window::open_section(app, settings::SettingsSection::Shared, true);
            },
        .restart_to_update = [&app] { shell::shutdown::gate(app).restart_to_update(); },
        .open_save_folder = [&state] { return settings::open_save_folder(state.settings()); },
    };
}

// The folders the program writes the user's files into: the save folder, the last export
// folder, and the folders of every file the Recent list knows.
std::set<std::filesystem::path> written_folders(const settings::store::SettingsStore& store,
                                                const recent::Services* recent) {
    std::set<std::filesystem::path> folders;
    const auto settings = store.get();
    if (auto folder = settings::save_folder(settings))
        folders.insert(*folder);
    if (settings.video_export.folder)
        folders.insert(*settings.video_export.folder);
    if (recent) {
        for (const auto& entry : recent->store->snapshot()) {
            if (const auto* video = std::get_if<pimo_capture_core::recent::Video>(&entry.media)) {
                folders.insert(video->path.parent_path());
                continue;
            }
            const auto& image = std::get<pimo_capture_core::recent::Image>(entry.media);
            for (const auto& file : {image.saved, image.project})
                if (file)
                    folders.insert(file->parent_path());
        }
    }
    folders.erase(std::filesystem::path());
    return folders;
}

// A copy or a save interrupted before its rename leaves a temporary file of the program's beside
// its destination; one nothing has written for a day is left over.
void remove_stale_temporaries(std::set<std::filesystem::path> folders) {
    for (const auto& folder : folders) {
        auto removed = pimo_capture_project_storage::files::remove_stale_temporaries(
            folder, std::chrono::hours(24));
        if (removed > 0)
            log::info(kTarget, "removed {} temporary files left in {} by an interrupted save",
                      removed, folder.string());
    }
}

// The Recent list's save and edit of a screenshot are the outputs' free-name save and image
// project.
void connect_recent_to_screenshots(Application& app, recent::Services& services) {
    services.save_png =
        [&app](
            const pimo_capture_core::recent::RecentCapture& entry,
            std::span<const std::uint8_t> png) -> pimo_capture_core::Result<std::filesystem::path> {
        auto saved = image_editor::capture::save_png(app, png, entry.info);
        if (!saved)
            return std::unexpected(shell::platform::platform_error(saved.error().message()));
        return *saved;
    };
    // The list keeps this hook: a reference to it, not a share, or it would never be freed.
    services.new_project = [&app,
                            &services](const pimo_capture_core::recent::RecentCapture& entry) {
        return image_editor::capture::new_project(app, services, entry);
    };
}

// The Recent list's edit, image and trash of an image project reach the image editor.
void connect_recent_to_image_editor(
    Application& app, recent::Services& services,
    std::shared_ptr<image_editor::ImageEditorStore> store,
    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents,
    std::shared_ptr<pimo_capture_core::ports::Trash> trash) {
    services.open_image_editor =
        [&app](const std::filesystem::path& project) -> pimo_capture_core::Result<void> {
        image_editor::open(app, project);
        return {};
    };
    services.load_recent_image = [documents =
                                      std::move(documents)](const std::filesystem::path& project) {
        return image_editor::load_recent_image(*documents, project);
    };
    // The list keeps this hook: a reference to it, not a share, or it would never be freed.
    services.trash_image_project = [&services, store = std::move(store), trash = std::move(trash)](
                                       const std::filesystem::path& project) {
        return image_editor::output::trash_file(*store, *trash, &services, project);
    };
}

// The Recent list's edit and trash of a recording reach the video editor.
void connect_recent_to_video_editor(Application& app, recent::Services& services,
                                    shell::AppState& state, const video_editor::Editor& editor) {
    services.open_video_editor =
        [&app](const std::filesystem::path& path) -> pimo_capture_core::Result<void> {
        video_editor::open(app, path);
        return {};
    };
    // The editor keeps the list: references, not shares, or neither would ever be freed.
    services.trash_video = [&app, &state, &editor](const std::filesystem::path& path) {
        return video_editor::file_actions::trash_video(app, state, editor, path);
    };
}

}  // namespace

std::expected<void, std::string> setup(Application& app, const Inputs& inputs) {
    auto& states = shell::managed::of(app);
    const auto& tasks = inputs.tasks;
    auto folders = pimo_framework::paths::app_folders();
    if (!folders)
        return stop_start("the application's folders", folders.error());

    auto documents = pimo_capture_project_storage::DocumentStore::in_data_folder(folders->data);
    tasks->spawn_blocking("prune documents", [documents] { documents->prune(); });

    // The typed events are mounted with the commands: their handlers need the state, and nothing
    // can emit or call before then.
    auto state = shell::AppState::create(documents);
    states.manage(state);
    // Handed to every feature whose state the tray's menu shows; the tray attaches when it is
    // built, near the end.
    auto tray_menu = std::make_shared<tray::MenuRefresh>(app);
    states.manage(tray_menu);
    if (auto mounted = ipc::mount(app, *inputs.description,
                                  {.app = &app, .state = state.get(), .tasks = tasks.get()});
        !mounted)
        return stop_start("the commands", mounted.error());
    const auto& platform = state->platform();

    // A copied recording project pastes as its flat movie; a recording in Recent shows its
    // project's poster frame.
    platform->install_flat_movie_hook();
    platform->install_project_poster_hook();

    // Before the quit gate, which installs a downloaded update at a restart to update.
    auto installed_updates = update::install(app, *state, tasks, inputs.version, tray_menu);
    if (!installed_updates)
        go_on_without("updates", installed_updates.error());
    auto updates = installed_updates.value_or(nullptr);
    states.manage(
        std::make_shared<shell::shutdown::Shutdown>(quit_steps(app, tasks, *state, updates.get())));
    image_editor::install_lifecycle(app);
    auto image_store = image_editor::install_store(app);

    auto settings =
        settings::store::SettingsStore::load(folders->config, shortcuts::default_hotkey);
    // The user's hotkeys, folder and pattern are gone for now: said once, at start; Settings
    // says where the old file is.
    if (settings->unread_file())
        shell::platform::show_toast(app, "Settings couldn't be read",
                                    "Using the defaults. Settings shows where the old file is.",
                                    false);
    state->install_settings(settings);
    states.manage(settings);

    // Recent opens with the limits of the settings.
    auto recent = recent::install(app, settings->get().recent_days);
    if (!recent)
        go_on_without("Recent", recent.error());
    auto recent_services = recent.value_or(nullptr);
    tasks->spawn_blocking("remove stale temporary files",
                          [folders = written_folders(*settings, recent_services.get())] {
                              remove_stale_temporaries(folders);
                          });
    if (recent_services) {
        connect_recent_to_screenshots(app, *recent_services);
        connect_recent_to_image_editor(app, *recent_services, image_store, documents, platform);
    }
    // The pages' images and outputs; no window has opened yet.
    shell::protocol::install(app, tasks, recent_services);

    auto editor = video_editor::install(app, recent_services);
    video_editor::connect_storage(app, *editor, *state, folders->data, tasks);
    if (recent_services)
        connect_recent_to_video_editor(app, *recent_services, *state, *editor);

    // The web service's address was checked by the build: a client that cannot be made from it
    // stops the start.
    auto api = pimo_capture_api_client::ApiClient::create(
        pimo_capture_api_client::build_config::api_url());
    if (!api)
        return stop_start("the account", api.error());
    auto account = account::install(app, *tasks, *api, platform, account_returns(app));
    if (!account)
        return stop_start("the account", account.error());
    shared_links::install(app, *account);
    share::install(app,
                   {.clipboard = platform,
                    .toasts = platform,
                    .captures = state->capture(),
                    .platform = platform},
                   *account, recent_services);

    platform->set_window_lifecycle_handler([&app](std::uint32_t code, std::uint64_t token) {
        if (code == kQuitRequested)
            shell::shutdown::request_quit(app, shell::shutdown::QuitReason::Quit);
        else
            capture::on_lifecycle(app, code, token);
    });

    auto shelf = quick_access::install(app, tasks, platform, platform);
    if (!shelf)
        return stop_start("the quick-access shelf", shelf.error());
    connect_screenshot_outputs(app, *shelf, recent_services);

    // Links reach the program only through its desktop entry, kept up to date here.
    app.on_links([account = *account, tasks](Application&, const std::string& urls) {
        for (const auto& link : launch::links::on_links(urls))
            account::on_sign_in_link(account, *tasks, link);
    });
    if (!inputs.program.empty())
        shell::desktop_integration::install(tasks, inputs.program);

    states.manage(std::make_shared<launcher::Launchers>(launcher::Launchers{
        .begin_recording_selection =
            [&app, &state = *state, &tasks = *tasks, tray_menu](launcher::CaptureMode mode) {
                recording::begin_selection(app, state, tasks, tray_menu, mode);
            },
        .recording = [&recording = state->recording()] { return recording.snapshot(); },
    }));
    capture::shell(app).hooks.start_worker = [&tasks = *tasks, &state = *state](
                                                 Application& app, std::uint64_t token,
                                                 launcher::CaptureMode mode, bool exclude) {
        launcher::start_on_worker(app, tasks, state, token, mode, exclude);
    };
    // Connected before the tray, which shows its chords; registered once every feature they run
    // is set up.
    auto hotkeys = shortcuts::registry::install(app, saved_chords(*settings), platform,
                                                hotkey_actions(app, *state, *tasks, tray_menu));
    if (!hotkeys)
        go_on_without("the saved hotkeys", hotkeys.error());
    auto registry = hotkeys.value_or(nullptr);
    shortcuts::registry::listen_to_menu_keys(*platform, registry);

    capture::shell(app).hooks.update_tray = [tray_menu] { tray_menu->schedule_update(); };
    auto tray = tray::install(app, *tray_menu, tasks,
                              tray_wiring(app, *state, *tasks, tray_menu, registry, updates));
    if (!tray)
        return stop_start("the tray", tray.error());
    states.manage(*tray);

    if (auto hud = recording::set_up(app, *state, *tasks, tray_menu, recent_services); !hud)
        go_on_without("the recording HUD", hud.error());
    // What an earlier run left unfinished; Recent, the settings and the toasts are ready.
    tasks->spawn_blocking("recover recordings", [&app, &state = *state, recent_services] {
        recording::recover_interrupted(app, state, recent_services.get());
    });

    if (registry)
        registry->register_saved();
    // The tray's menu shows the hotkeys just registered.
    tray_menu->schedule_rebuild();

    capture::prewarm_overlays(app, *platform);
    if (platform->screen_capture_granted())
        platform->prewarm_capture();

    // The launcher, unless documents handed over before the loop was ready open instead.
    if ((!inputs.documents || !inputs.documents->is_pending()) &&
        launch::wants_main_window(app.arguments()))
        shell::work_windows::present(app, "main", true);
    // X11 lets every client read the screen: the onboarding gate never has to ask.
    if (!platform->screen_capture_granted())
        (void)platform->request_screen_capture();
    launch::open_from_args(launch::actions_of(app), app.arguments());

    log::info(kTarget, "set-up finished");
    return {};
}

}  // namespace pimo_capture_lib::shell::setup
