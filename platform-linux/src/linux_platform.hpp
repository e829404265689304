// `LinuxPlatform`, the one object through which the core and the shell reach the native module,
// and the state it keeps between calls: the running recordings and the shared document store.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/geometry.hpp"
#include "core/src/ports/account.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/ports/desktop.hpp"
#include "core/src/ports/direct.hpp"
#include "core/src/ports/recording.hpp"
#include "core/src/ports/update.hpp"
#include "core/src/ports/video_edit.hpp"
#include "core/src/ports/video_preview.hpp"
#include "core/src/recording/id.hpp"
#include "platform-linux/src/projects.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_platform_linux {

// Shared by reference counting between the shell and every core service; safe for concurrent use.
// It never switches threads: its blocking bridge calls run on the caller's thread, which is never
// the main thread.
class LinuxPlatform : public pimo_capture_core::ports::CapturePlatform,
                      public pimo_capture_core::ports::CredentialStore,
                      public pimo_capture_core::ports::Trash,
                      public pimo_capture_core::ports::Recorder,
                      public pimo_capture_core::ports::RecordingAudio,
                      public pimo_capture_core::ports::RecordingCamera,
                      public pimo_capture_core::ports::InputMonitoring,
                      public pimo_capture_core::ports::LoginItems,
                      public pimo_capture_core::ports::SystemShortcuts,
                      public pimo_capture_core::ports::AppLocator,
                      public pimo_capture_core::ports::VideoEditor,
                      public pimo_capture_core::ports::VideoPreview,
                      public pimo_capture_core::ports::Toasts,
                      public pimo_capture_core::ports::QuickAccessCards,
                      public pimo_capture_core::ports::RecordingHud,
                      public pimo_capture_core::ports::SetupCameraBubble,
                      public pimo_capture_core::ports::Thumbnails,
                      public pimo_capture_core::ports::MenuKeys {
  public:
    // The adapter around the shared store, with no running recording.
    static std::shared_ptr<LinuxPlatform> with_documents(std::shared_ptr<DocumentStore> documents);

    // Screen capture, displays and windows (capture.cpp).
    pimo_capture_core::Result<std::vector<pimo_capture_core::ports::DisplayFrame>>
    capture_all_displays(bool exclude_own_windows) override;
    pimo_capture_core::Result<std::vector<pimo_capture_core::geometry::Display>> displays()
        override;
    pimo_capture_core::Result<std::optional<pimo_capture_core::geometry::DisplayId>>
    display_under_cursor() override;
    pimo_capture_core::Result<std::vector<pimo_capture_core::window::WindowInfo>> visible_windows()
        override;
    // X11 lets every client read the screen: granted, without asking.
    bool screen_capture_granted() override { return true; }
    bool request_screen_capture() override { return true; }
    // There is no such pane to open on X11.
    pimo_capture_core::Result<void> open_screen_capture_settings() override;

    // The clipboard (clipboard.cpp).
    pimo_capture_core::Result<void> copy_png(std::span<const std::uint8_t> png) override;
    pimo_capture_core::Result<void> copy_text(std::string_view text) override;
    pimo_capture_core::Result<void> copy_file(const std::filesystem::path& path) override;
    // A step of quitting, on the main thread only: hands the copy the application owns to a
    // running clipboard manager (waiting at most 10 s), so it can still be pasted afterwards.
    void hand_over_clipboard();

    // The signed-in account in the desktop's keyring (keychain.cpp).
    pimo_capture_core::Result<std::optional<pimo_capture_core::ports::StoredAccount>> load_account()
        override;
    pimo_capture_core::Result<void> save_account(
        const pimo_capture_core::ports::StoredAccount& account) override;
    pimo_capture_core::Result<void> delete_account() override;

    // The desktop's Trash (trash.cpp).
    pimo_capture_core::Result<void> move_to_trash(const std::filesystem::path& path) override;

    // The recorder (projects.cpp): a recording goes into a private capture folder of the store and
    // is sealed into its `.movo` document on stop.
    pimo_capture_core::Result<void> start(
        pimo_capture_core::recording::RecordingId id,
        pimo_capture_core::recording::RecordingTarget target,
        pimo_capture_core::recording::options::RecordingOptions options,
        const std::filesystem::path& destination) override;
    pimo_capture_core::Result<void> pause(pimo_capture_core::recording::RecordingId id) override;
    pimo_capture_core::Result<void> resume(pimo_capture_core::recording::RecordingId id) override;
    // Seals the finished package into the document; when that folder refuses it, into the kept
    // folder of the store, saying so.
    pimo_capture_core::Result<pimo_capture_core::ports::StoppedRecording> stop(
        pimo_capture_core::recording::RecordingId id) override;
    pimo_capture_core::Result<void> check_health(
        pimo_capture_core::recording::RecordingId id) override;
    // Deletes the capture folder of a recording that never stopped; one the native stop finished
    // (its seal failed) is kept, and its path logged.
    pimo_capture_core::Result<void> abort(pimo_capture_core::recording::RecordingId id) override;
    // At start-up, blocking: finishes every recording that an earlier run left unfinished in the
    // store's capture folders (killed while recording, or not sealed) and seals it beside the
    // document it was meant for, or in `videos` when that is not known; a folder whose recording
    // cannot be read is moved aside. Folders a running recording holds are left alone.
    projects::Recovery recover_recordings(const std::filesystem::path& videos);

    // The microphones and cameras of the recording setup (recording_inputs.cpp).
    pimo_capture_core::Result<pimo_capture_core::recording::audio::RecordingAudioInputs>
    recording_audio_inputs() override;
    pimo_capture_core::Result<pimo_capture_core::recording::audio::RecordingAudioInputs>
    request_recording_microphone() override;
    pimo_capture_core::Result<void> open_microphone_settings() override;
    pimo_capture_core::Result<pimo_capture_core::recording::camera::CameraInputs>
    recording_camera_inputs() override;
    pimo_capture_core::Result<pimo_capture_core::recording::camera::CameraInputs>
    request_recording_camera() override;
    pimo_capture_core::Result<void> open_camera_settings() override;
    // Input monitoring, the login item, the desktop's shortcuts and where the program lies
    // (system.cpp).
    bool input_monitoring_granted() override;
    bool request_input_monitoring() override;
    // There is no such pane to open on X11.
    pimo_capture_core::Result<void> open_input_monitoring_settings() override;
    pimo_capture_core::ports::LoginItemStatus login_item_status() override;
    pimo_capture_core::Result<pimo_capture_core::ports::LoginItemStatus> set_launch_at_login(
        bool enabled) override;
    pimo_capture_core::Result<void> open_login_items_settings() override;
    std::vector<bool> reserved(std::span<const pimo_capture_core::hotkey::Hotkey> hotkeys) override;
    pimo_capture_core::Result<void> open_keyboard_settings() override;
    pimo_capture_core::ports::AppLocation app_location() override;
    // The video editor (video_editor.cpp): blocking native calls on the caller's worker thread.
    pimo_capture_core::Result<
        std::optional<pimo_capture_core::video_edit::layers::RecordingLayerInfo>>
    recording_layers(const std::filesystem::path& project) override;
    pimo_capture_core::Result<pimo_capture_core::video_edit::VideoInfo> video_info(
        const std::filesystem::path& path) override;
    pimo_capture_core::Result<void> export_video(
        const pimo_capture_core::video_edit::VideoExportJob& job,
        const pimo_capture_core::ports::ExportProgress& progress) override;

    // The video editor's native preview (video_preview.cpp).
    void set_preview_report_handler(std::function<ReportHandler> handler) override;
    pimo_capture_core::Result<void> load_preview_timeline(
        std::uint32_t session, std::uint32_t revision, const std::filesystem::path& source,
        const std::vector<pimo_capture_core::video_edit::timing::TimeRange>& segments,
        const std::optional<pimo_capture_core::video_edit::layers::RecordingLayers>& layers)
        override;
    void preview_transport(
        std::uint32_t session, std::uint32_t sequence, bool playing,
        const std::optional<pimo_capture_core::video_edit::preview::VideoPreviewSeek>& seek)
        override;
    pimo_capture_core::Result<void> preview_layers(
        std::uint32_t session, std::uint32_t sequence,
        const pimo_capture_core::video_edit::layers::RecordingLayers& settings) override;
    void close_preview() override;
    // Main thread: puts the preview's view under `window`'s page at the page's `rect`, or out of
    // sight when `hidden` (the rectangle still passed).
    void frame_preview(GtkWindow* window, std::uint32_t session,
                       const pimo_capture_core::geometry::Rect& rect, bool hidden);

    // What the application shows on the desktop: toasts (toast.cpp), the quick-access cards
    // (quick_access.cpp), the recording HUD (recording_hud.cpp), the setup camera bubble
    // (recording_inputs.cpp) and the Recent list's thumbnails (thumbnail.cpp).
    void show_toast(std::string_view title, std::optional<std::string_view> detail,
                    bool success) override;
    void show_link_toast(std::string_view title, std::string_view link) override;
    void set_quick_access_handler(std::function<CardHandler> handler) override;
    bool show_quick_access_card(std::string_view snapshot_json) override;
    void set_recording_hud_handler(std::function<ActionHandler> handler) override;
    void update_recording_hud(std::string_view state_json) override;
    void toggle_recording_camera() override;
    pimo_capture_core::Result<void> preview_camera(std::optional<std::string_view> id) override;
    pimo_capture_core::Result<void> write_thumbnail(const std::filesystem::path& source,
                                                    bool is_video,
                                                    const std::filesystem::path& destination,
                                                    std::uint32_t max_side_px) override;
    // Keys typed while a menu of the process holds the keyboard (menu_keys.cpp).
    void set_menu_key_handler(std::function<KeyHandler> handler) override;

    // Set-up of the native module, each once. Any thread, once the log file is open: the native
    // module's lines go where the application's go (native_log.cpp).
    static void forward_native_log();
    // Any thread: a copied recording project pastes as its flat movie, and a recording project's
    // preview is its poster frame (media_hooks.cpp).
    void install_flat_movie_hook();
    void install_project_poster_hook();
    // Window-lifecycle reports reach `handler` on the main thread: capture focus abandoned (code
    // 0, the abandoned token), the application active again (code 1, the current token), a
    // request to quit (code 2, token 0). A second call is dropped (window.cpp).
    void set_window_lifecycle_handler(std::function<void(std::uint32_t, std::uint64_t)> handler);
    // Any thread; returns at once.
    void prewarm_capture();
    // Main thread: whether the capture `session` holds the keyboard.
    bool capture_owns_keyboard(std::uint32_t session);
    // Capture focus (window.cpp). Any thread, the caller waiting for the main thread.
    pimo_capture_core::ports::CaptureReservation begin_capture();
    void cancel_capture(std::uint64_t token);
    // Any thread: on the main thread at once, else queued there without waiting.
    void engage_capture(std::uint64_t token);
    // Any thread, without a hop: one atomic read.
    bool capture_current(std::uint64_t token);
    // Main thread.
    bool bind_capture(std::uint64_t token, std::uint32_t session);
    void yield_focus(std::uint32_t session);
    // Any thread: shows again the own windows that a screenshot left out and kept hidden for its
    // overlay.
    void restore_own_windows();
    // The overlay windows and the work windows' title bar (window.cpp), main thread. The
    // backdrop's frame is held by the native side until it lets go of its pixels; an absent dim
    // colour means no dim layer.
    void configure_overlay(GtkWindow* window, std::uint32_t display_id);
    void stage_overlay(GtkWindow* window);
    bool focus_overlay(GtkWindow* window, std::uint32_t session);
    void set_overlay_backdrop(GtkWindow* window,
                              std::shared_ptr<const pimo_capture_core::ports::DisplayFrame> frame,
                              std::optional<pimo_capture_core::ports::DimColor> dim);
    void set_overlay_live_backdrop(GtkWindow* window,
                                   std::optional<pimo_capture_core::ports::DimColor> dim);
    void set_overlay_revealed(GtkWindow* window, bool revealed);
    void show_overlay_content(GtkWindow* window);
    void hide_overlay(GtkWindow* window);
    void install_toolbar_title_bar(GtkWindow* window);
    // A work window brought forward once the native side's presentation controller lets it come,
    // or cancelled (window_work.cpp). Any thread; `label` is a fixed text of the shell.
    std::uint64_t begin_work(std::string_view label, bool foreground);
    bool work_pending(std::uint64_t request);
    bool work_current(std::uint64_t request);
    void cancel_work(std::uint64_t request);
    // Main thread.
    bool present_work(GtkWindow* window, std::uint64_t request);
    bool reopen_work();
    // Main thread: the PNG save sheet over `parent` for the capture `session`, opened in
    // `directory` with `name` proposed. Accepted: `reply` runs exactly once, later, with the
    // chosen path or nothing. Refused (`Cancelled`) or a text holding NUL (`Platform`): `reply`
    // has run at once without a path (screenshot_save.cpp).
    pimo_capture_core::Result<void> choose_png_path(
        GtkWindow* parent, std::uint32_t session, const std::filesystem::path& directory,
        std::string_view name,
        std::move_only_function<void(std::optional<std::filesystem::path>)> reply);

    const std::shared_ptr<DocumentStore>& documents() const { return documents_; }

    // The running recordings. A start forgets every earlier entry (not their folders on disk), so
    // the map holds at most the most recent one.
    void replace_sessions(pimo_capture_core::recording::RecordingId id,
                          projects::CaptureOutput output);
    std::optional<projects::CaptureOutput> session(
        pimo_capture_core::recording::RecordingId id) const;
    std::optional<projects::CaptureOutput> take_session(
        pimo_capture_core::recording::RecordingId id);
    // Marks the entry as stopped natively; false when there is none.
    bool mark_stopped(pimo_capture_core::recording::RecordingId id);

  private:
    explicit LinuxPlatform(std::shared_ptr<DocumentStore> documents)
        : documents_(std::move(documents)) {}

    // Seals the finished package of `manifest` as `document`, or under a free name beside it;
    // when that folder refuses it, in the kept folder, with the problem said.
    pimo_capture_core::Result<pimo_capture_core::ports::StoppedRecording> publish(
        const std::filesystem::path& manifest, const std::filesystem::path& document);

    // Guards `sessions_`; held only for a lookup or an update, never across a bridge call or a
    // document store operation.
    mutable std::mutex sessions_mutex_;
    std::map<pimo_capture_core::recording::RecordingId, projects::CaptureOutput> sessions_;
    std::shared_ptr<DocumentStore> documents_;
};

}  // namespace pimo_capture_platform_linux
