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

std::expected<void, std::string> done() {
    return {};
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

shell::shutdown::Steps quit_steps(
    Application& app, const std::shared_ptr<shell::tasks::TaskRuntime>& tasks,
    const std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform>& platform) {
    // A copy this process still owns would vanish with it: the clipboard keeper takes it over
    // first, on the main thread, ahead of the exit queued behind it.
    auto hand_over_clipboard = [&app, platform] {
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
        .recording = &shell::managed::of(app).get<shell::AppState>().recording(),
        // Stopped as the Stop button stops it: the HUD says it is saving, the project is sealed
        // and listed in Recent before the process may end.
        .stop_recording =
            [&app](pimo_capture_core::recording::RecordingId id) {
                return recording::stop(*recording::environment(app), id);
            },
        .video = &shell::managed::of(app).get<shell::AppState>().video_edit(),
        .updates = update::service(app),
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
void connect_screenshot_outputs(Application& app) {
    shell::managed::of(app).get<quick_access::ShelfStore>().set_open_editor(
        [&app](const std::filesystem::path& project) { image_editor::open(app, project); });
    screenshot::outputs(app).update([](screenshot::Hooks& hooks) {
        hooks.show_card = &quick_access::show_output;
        hooks.open_image_editor =
            [](Application& app,
               const std::filesystem::path& project) -> pimo_capture_core::Result<void> {
            image_editor::open(app, project);
            return {};
        };
    });
    shell::protocol::registry(app).update([&app](shell::protocol::Providers& providers) {
        providers.image_source =
            [&app](std::uint32_t session) -> std::optional<shell::protocol::Content> {
            auto response = image_editor::source_response(app, std::to_string(session));
            if (response.status != 200)
                return std::nullopt;
            auto type = pimo_framework::scheme::find_header(response.headers, "Content-Type");
            return shell::protocol::Content{std::move(response.body),
                                            std::string(type.value_or("image/png"))};
        };
        providers.render_output = [&app](std::uint32_t session,
                                         shell::protocol::ImagePurpose purpose, std::uint32_t width,
                                         std::uint32_t height, std::vector<std::uint8_t> body) {
            return image_editor::output::render_output(
                app, session, static_cast<image_editor::output::OutputAction>(purpose), width,
                height, body);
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
shortcuts::Actions hotkey_actions(Application& app) {
    return {.begin_capture = [&app](launcher::CaptureMode mode) { capture::begin(app, mode); },
            .present_main = [&app] { present_launcher(app); },
            .toggle_recording = [&app] { recording::toggle(app); },
            .toggle_camera = [&app] { recording::toggle_camera(app); }};
}

// What the tray reads and runs; the update leaves its entry empty until it lands.
tray::Wiring tray_wiring(Application& app) {
    auto& state = shell::managed::of(app).get<shell::AppState>();
    return {
        .shortcuts =
            [&app, &state] {
                auto hotkeys = shell::managed::of(app).find<shortcuts::registry::Hotkeys>();
                return hotkeys ? hotkeys->effective_shortcuts() : state.settings().shortcuts();
            },
        .recording_phase = [&app] { return launcher::recording_of_app(app).phase; },
        .capture_tool = [&state] { return state.settings().get().capture_tool; },
        .capture_active = [&state] { return state.capture().active_session().has_value(); },
        .update_ready =
            [&app] {
                auto* updates = update::service(app);
                if (!updates)
                    return false;
                auto phase = updates->snapshot().phase;
                return std::holds_alternative<pimo_capture_core::update::phase::Ready>(phase) ||
                       std::holds_alternative<pimo_capture_core::update::phase::Installed>(phase);
            },
        .launch =
            [&app](launcher::CaptureTool tool, launcher::CaptureSource source) {
                return launcher::launch(app, tool, source);
            },
        .select_tool =
            [&app](launcher::CaptureTool tool) { return launcher::select_tool(app, tool); },
        .toggle_recording = [&app] { recording::toggle(app); },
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
std::set<std::filesystem::path> written_folders(Application& app) {
    std::set<std::filesystem::path> folders;
    auto& states = shell::managed::of(app);
    const auto settings = states.get<shell::AppState>().settings().get();
    if (auto folder = settings::save_folder(settings))
        folders.insert(*folder);
    if (settings.video_export.folder)
        folders.insert(*settings.video_export.folder);
    if (auto services = states.find<recent::Services>()) {
        for (const auto& entry : services->store->snapshot()) {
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

}  // namespace

std::expected<void, std::string> run_steps(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        auto result = step.run();
        if (result)
            continue;
        if (step.fatal) {
            log::error(kTarget, "set-up step {} ({}) failed: {}", step.number, step.name,
                       result.error());
            return result;
        }
        log::warn(kTarget, "set-up step {} ({}) failed: {}", step.number, step.name,
                  result.error());
    }
    return {};
}

std::vector<Step> steps(Application& app, const Inputs& inputs) {
    auto& states = shell::managed::of(app);
    // Step 2 makes the store that step 3 builds on.
    auto documents =
        std::make_shared<std::shared_ptr<pimo_capture_project_storage::DocumentStore>>();
    return {
        // Step 1 (the typed events) is mounted with the commands in step 3: their handlers need
        // the state, and nothing can emit or call before then.
        {2, "document store", true,
         [documents, tasks = inputs.tasks]() -> std::expected<void, std::string> {
             auto folders = pimo_framework::paths::app_folders();
             if (!folders)
                 return std::unexpected(folders.error());
             *documents =
                 pimo_capture_project_storage::DocumentStore::in_data_folder(folders->data);
             tasks->spawn_blocking("prune documents", [store = *documents] { store->prune(); });
             return done();
         }},
        {3, "application state", true,
         [&app, &states, documents, inputs]() -> std::expected<void, std::string> {
             auto state = shell::AppState::create(*documents);
             states.manage(state);
             return ipc::mount(app, *inputs.description,
                               {.app = &app, .state = state.get(), .tasks = inputs.tasks.get()});
         }},
        {3, "private URL scheme", false,
         [&app] {
             shell::protocol::install(app);
             return done();
         }},
        // A copied recording project pastes as its flat movie.
        {3, "flat movies", false,
         [&states] {
             states.get<shell::AppState>().platform()->install_flat_movie_hook();
             return done();
         }},
        // A recording in Recent shows its project's poster frame.
        {3, "project posters", false,
         [&states] {
             states.get<shell::AppState>().platform()->install_project_poster_hook();
             return done();
         }},
        // Before the quit gate, which installs a downloaded update at a restart to update.
        {4, "updates", false, [&app, tasks = inputs.tasks] { return update::install(app, tasks); }},
        {4, "quit gate", false,
         [&app, &states, tasks = inputs.tasks] {
             states.manage(std::make_shared<shell::shutdown::Shutdown>(
                 quit_steps(app, tasks, states.get<shell::AppState>().platform())));
             return done();
         }},
        {5, "editor leave handshake", false,
         [&app] {
             image_editor::install_lifecycle(app);
             return done();
         }},
        {6, "image editor store", false,
         [&app] {
             image_editor::install_store(app);
             return done();
         }},
        {6, "settings store", true,
         [&app, &states]() -> std::expected<void, std::string> {
             auto folders = pimo_framework::paths::app_folders();
             if (!folders)
                 return std::unexpected(folders.error());
             auto store =
                 settings::store::SettingsStore::load(folders->config, shortcuts::default_hotkey);
             // The user's hotkeys, folder and pattern are gone for now: said once, at start;
             // Settings says where the old file is.
             if (store->unread_file())
                 shell::platform::show_toast(
                     app, "Settings couldn't be read",
                     "Using the defaults. Settings shows where the old file is.", false);
             states.get<shell::AppState>().install_settings(store);
             states.manage(std::move(store));
             return done();
         }},
        // The Recent store, opened with the limits of the settings.
        {6, "Recent store", false,
         [&app, &states] {
             return recent::install(app,
                                    states.get<shell::AppState>().settings().get().recent_days);
         }},
        {6, "stale temporary files", false,
         [&app, tasks = inputs.tasks] {
             tasks->spawn_blocking(
                 "remove stale temporary files",
                 [folders = written_folders(app)] { remove_stale_temporaries(folders); });
             return done();
         }},
        // The Recent list's save and edit of a screenshot are the outputs' free-name save and
        // image project.
        {6, "screenshot outputs", false,
         [&app, &states]() -> std::expected<void, std::string> {
             auto services = states.find<recent::Services>();
             if (!services)
                 return done();
             services->save_png = [&app](const pimo_capture_core::recent::RecentCapture& entry,
                                         std::span<const std::uint8_t> png)
                 -> pimo_capture_core::Result<std::filesystem::path> {
                 auto saved = image_editor::capture::save_png(app, png, entry.info);
                 if (!saved)
                     return std::unexpected(
                         shell::platform::platform_error(saved.error().message()));
                 return *saved;
             };
             services->new_project = [&app](const pimo_capture_core::recent::RecentCapture& entry) {
                 return image_editor::capture::new_project(app, entry);
             };
             return done();
         }},
        // The video editor's window state, admission and preview reports; the Recent list's edit
        // and trash of a recording reach it.
        {7, "video editor", false,
         [&app, &states, tasks = inputs.tasks]() -> std::expected<void, std::string> {
             video_editor::install(app);
             auto folders = pimo_framework::paths::app_folders();
             if (!folders)
                 return std::unexpected(folders.error());
             video_editor::connect_storage(app, folders->data, tasks);
             if (auto services = states.find<recent::Services>()) {
                 services->open_video_editor =
                     [&app](const std::filesystem::path& path) -> pimo_capture_core::Result<void> {
                     video_editor::open(app, path);
                     return {};
                 };
                 services->trash_video = [&app](const std::filesystem::path& path) {
                     return video_editor::file_actions::trash_video(app, path);
                 };
             }
             return done();
         }},
        // The web service's address was checked by the build: a client that cannot be made
        // from it stops the start.
        {7, "account", true,
         [&app, &states]() -> std::expected<void, std::string> {
             auto api = pimo_capture_api_client::ApiClient::create(
                 pimo_capture_api_client::build_config::api_url());
             if (!api)
                 return std::unexpected(api.error());
             return account::install(app, *api, states.get<shell::AppState>().platform(),
                                     account_returns(app));
         }},
        {7, "Shared Links", false,
         [&app] {
             shared_links::install(app);
             return done();
         }},
        {7, "share", false,
         [&app] {
             share::install(app);
             return done();
         }},
        {9, "window lifecycle", false,
         [&app, &states] {
             states.get<shell::AppState>().platform()->set_window_lifecycle_handler(
                 [&app](std::uint32_t code, std::uint64_t token) {
                     if (code == kQuitRequested)
                         shell::shutdown::request_quit(app, shell::shutdown::QuitReason::Quit);
                     else
                         capture::on_lifecycle(app, code, token);
                 });
             return done();
         }},
        {10, "quick-access shelf", true,
         [&app, &states, tasks = inputs.tasks] {
             const auto& platform = states.get<shell::AppState>().platform();
             auto installed = quick_access::install(app, tasks, platform, platform);
             if (!installed)
                 return installed;
             connect_screenshot_outputs(app);
             return done();
         }},
        {11, "menu keys", false,
         [&app, &states] {
             shortcuts::registry::listen_to_menu_keys(app,
                                                      *states.get<shell::AppState>().platform());
             return done();
         }},
        // X11 shows no Dock: step 12 has nothing to apply.
        {12, "Dock", false, done},
        // Links reach the program only through its desktop entry, kept up to date here.
        {15, "links", false,
         [&app, inputs] {
             app.on_links([](Application& app, const std::string& urls) {
                 for (const auto& link : launch::links::on_links(urls))
                     account::on_sign_in_link(app, link);
             });
             if (!inputs.program.empty())
                 shell::desktop_integration::install(inputs.tasks, inputs.program);
             return done();
         }},
        {16, "tray", true,
         [&app, &states] {
             // The recording fills in its selection when it lands.
             states.manage(std::make_shared<launcher::Launchers>(launcher::Launchers{
                 .begin_recording_selection =
                     [&app](launcher::CaptureMode mode) { recording::begin_selection(app, mode); },
                 .recording =
                     [&states] { return states.get<shell::AppState>().recording().snapshot(); },
             }));
             capture::shell(app).hooks.start_worker = &launcher::start_on_worker;
             capture::shell(app).hooks.update_tray = [&app] { tray::schedule_update(app); };
             return tray::install(app, tray_wiring(app));
         }},
        {17, "recording HUD", false, [&app] { return recording::set_up(app); }},
        // What an earlier run left unfinished; Recent, the settings and the toasts are ready.
        {17, "interrupted recordings", false,
         [&app, tasks = inputs.tasks] {
             tasks->spawn_blocking("recover recordings",
                                   [&app] { recording::recover_interrupted(app); });
             return done();
         }},
        {18, "saved hotkeys", false,
         [&app, &states]() -> std::expected<void, std::string> {
             auto& state = states.get<shell::AppState>();
             auto hotkeys = shortcuts::registry::install(app, saved_chords(state.settings()),
                                                         state.platform(), hotkey_actions(app));
             if (!hotkeys)
                 return std::unexpected(hotkeys.error());
             (*hotkeys)->register_saved();
             return done();
         }},
        {19, "tray rebuild", false,
         [&app] {
             tray::schedule_rebuild(app);
             return done();
         }},
        {20, "overlay prewarm", false,
         [&app] {
             capture::prewarm_overlays(app);
             return done();
         }},
        {21, "capture prewarm", false,
         [&states] {
             if (states.get<shell::AppState>().platform()->screen_capture_granted())
                 states.get<shell::AppState>().platform()->prewarm_capture();
             return done();
         }},
        // The launcher, unless documents handed over before the loop was ready open instead.
        {22, "capture launcher", false,
         [&app, documents = inputs.documents] {
             if ((!documents || !documents->is_pending()) &&
                 launch::wants_main_window(app.arguments()))
                 shell::work_windows::present(app, "main", true);
             return done();
         }},
        // X11 lets every client read the screen: the onboarding gate never has to ask.
        {23, "onboarding", false,
         [&states] {
             if (!states.get<shell::AppState>().platform()->screen_capture_granted())
                 (void)states.get<shell::AppState>().platform()->request_screen_capture();
             return done();
         }},
        {24, "launch arguments", false,
         [&app] {
             launch::open_from_args(launch::actions_of(app), app.arguments());
             return done();
         }},
    };
}

std::expected<void, std::string> setup(Application& app, const Inputs& inputs) {
    auto done = run_steps(steps(app, inputs));
    if (done)
        log::info(kTarget, "set-up finished");
    return done;
}

}  // namespace pimo_capture_lib::shell::setup
