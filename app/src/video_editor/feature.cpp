/*
 * Opens a video in the one editor window, tells its page what is shown, and closes the editor or
 * moves its video to the Trash. A request to open joins a running load, raises the window or asks
 * for leave; once admitted, the window is presented on the main thread, the document is read on
 * the blocking pool, and the session opens back on the main thread. The admission's request number
 * travels through these steps, so a result that has been overtaken is dropped. Window state, the
 * running load and the Recent list sit in one managed Editor, registered during set-up.
 */
#include "app/src/video_editor/feature.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "app/src/ipc/events.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work.hpp"
#include "app/src/shell/work_windows.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/video_preview.hpp"
#include "framework/src/application.hpp"
#include "framework/src/window.hpp"

namespace pimo_capture_lib::video_editor {

namespace log = pimo_capture_core::log;
using pimo_framework::window::Window;

namespace {

// Dereferences the adapter without a check, so callers need the platform to be set up and still
// held by the application state. Code that may run during teardown keeps its own adapter instead,
// as the window's event handler does.
pimo_capture_platform_linux::LinuxPlatform& native(const Application& app) {
    return *shell::platform::adapter(app);
}

// The platform adapter is itself the preview, so this is only a conversion to the narrower
// interface, and both names reach one object.
core::ports::VideoPreview& preview_of(const Application& app) {
    return native(app);
}

constexpr std::string_view kTarget = "pimo_capture_lib::video_editor";

// Uses `get`, which presumes a managed AppState; `on_closed` uses `find` because it can run after
// that state was dropped.
core::video_edit::VideoEditService& service_of(const Application& app) {
    return shell::managed::of(app).get<shell::AppState>().video_edit();
}

// Works from the labels alone, so `open`, which may be on any thread, never holds a Window
// pointer.
bool window_exists(const Application& app) {
    for (const auto& label : app.window_labels())
        if (label == kLabel)
            return true;
    return false;
}

// A report the page may see: a finite clock, about the open session.
void on_preview_report(Application& app, const core::ports::PreviewReport& report) {
    if (!report.clock.is_finite())
        return;
    if (!service_of(app).source(EditorSessionId{report.session}))
        return;
    using core::video_edit::preview::PreviewPhase;
    // The phase arrives as a plain number and is capped before the cast: 3 stays 3, while 9
    // becomes 4, so the page never receives a larger value than 4.
    preview::VideoPreviewChanged changed{
        .session = report.session,
        .revision = report.revision,
        .sequence = report.sequence,
        .phase = static_cast<PreviewPhase>(std::min<std::uint32_t>(report.phase, 4)),
        .clock = report.clock,
        .camera_visible = report.camera_visible,
        .error = report.message,
    };
    if (auto sent = ipc::emit(app, changed); !sent)
        log::warn(kTarget, "preview event: {}", sent.error());
}

}  // namespace

// A new load simply takes the place of the one recorded before; the earlier load's own `end` then
// no longer matches and does nothing.
void LoadingDocument::begin(const Path& path, std::uint64_t request) {
    std::lock_guard lock(mutex_);
    path_ = path;
    request_ = request;
}

void LoadingDocument::end(std::uint64_t request) {
    std::lock_guard lock(mutex_);
    // After begin(A, 7) and begin(B, 8), a late end(7) must leave B recorded, or opening B again
    // would start a second load. The path stays behind after a match, but without a request it is
    // never consulted.
    if (request_ == request)
        request_.reset();
}

std::optional<std::uint64_t> LoadingDocument::request_for(const Path& path) const {
    std::lock_guard lock(mutex_);
    if (!request_ || path_.compare(path) != 0)
        return std::nullopt;
    return request_;
}

// The managed states keep ownership; the raw pointer does not extend the editor's life, so it must
// not be kept past them.
Editor* editor_of(const Application& app) {
    return shell::managed::of(app).find<Editor>().get();
}

std::shared_ptr<Editor> install(Application& app, std::shared_ptr<recent::Services> recent) {
    auto& states = shell::managed::of(app);
    auto editor = std::make_shared<Editor>();
    // Filled in before the editor is managed, because from then on other code can find it through
    // `editor_of`.
    editor->recent = std::move(recent);
    states.manage(editor);
    states.manage(
        std::make_shared<shell::work_windows::VideoAdmission>(shell::work_windows::VideoAdmission{
            .on_main = [](Application& app, const Path& path, std::uint64_t request) {
                begin_open(app, path, request);
            }}));
    // The handler keeps a reference to `app`, so the application must outlive the reports. The
    // admission step above receives its application as an argument instead.
    preview_of(app).set_preview_report_handler(
        [&app](const core::ports::PreviewReport& report) { on_preview_report(app, report); });
    return editor;
}

void announce_opened(Application& app, EditorWindowPhase phase) {
    auto* editor = editor_of(app);
    if (!editor)
        return;
    // The state is stored before it is sent, so `session_view` already returns the new phase even
    // when the event fails. The event carries the stored state with its revision, not just the
    // phase.
    auto state = editor->window.advance(std::move(phase));
    if (auto sent = ipc::emit(app, VideoEditorOpened{std::move(state)}); !sent)
        log::error(kTarget, "editor state event failed: {}", sent.error());
}

EditorWindowState session_view(const Application& app) {
    auto* editor = editor_of(app);
    return editor ? editor->window.state() : EditorWindowState{};
}

void announce_export(Application& app, const core::video_edit::VideoExportSnapshot& snapshot) {
    if (auto sent = ipc::emit(app, VideoExportChanged{snapshot}); !sent)
        log::warn(kTarget, "video export event failed: {}", sent.error());
}

// Creates the window hidden and without focus; `begin_open` shows it through `present_work`, tied
// to the admission's request. Window and web view share one background colour, so the page area
// does not differ before the page has drawn.
pimo_framework::Result<Window*> build_window(Application& app, const std::string& title) {
    auto background = pimo_framework::window::Color::rgb(30, 32, 36);
    auto made = app.create_window({
        .label = std::string(kLabel),
        .url = "editor.html",
        .title = title,
        .size = {1180, 820},
        .min_size = pimo_framework::window::Size{820, 600},
        .centered = true,
        .background = background,
        .web_view_background = background,
        .visible = false,
        .focused = false,
        .web_view_focused = false,
    });
    if (!made)
        return made;
    Window* window = *made;
    // A window without a native handle is still returned, only without the title bar; `begin_open`
    // checks the handle itself and gives up the request.
    if (window->native_handle())
        native(app).install_toolbar_title_bar(window->native_handle());
    return window;
}

// Chooses between three outcomes: join a load of the same document, send the path through the
// leave handshake, or bring forward a window that already shows it. The load itself never starts
// here; the handshake leads to `begin_open`.
void open(Application& app, const Path& path) {
    if (!shell::shutdown::accepts_work(app))
        return;
    auto* editors = shell::work_windows::editors(app);
    if (!editors)
        return;
    auto session = service_of(app).session();
    // The window must show that session: after a failed open the earlier session is still open
    // in the service while the page shows the failure, and opening it again must reload it.
    auto* editor = editor_of(app);
    // The same document still loading, with no other document waiting on the page: join it.
    if (auto loading = editor ? editor->loading.request_for(path) : std::nullopt;
        loading && native(app).work_current(*loading) && window_exists(app) &&
        !editors->leave_request(kLabel)) {
        // Raised as it is: presenting it through new work would take the load's place.
        auto raised = app.run_on_main_thread([&app] {
            // Looked up again on the main thread, since the window may have closed between the
            // check above and this callback.
            Window* window = app.window(kLabel);
            if (window && window->native_handle())
                gtk_window_present(window->native_handle());
        });
        if (!raised)
            log::error(kTarget, "raising the editor failed: {}", raised.error());
        return;
    }
    // Both sides must agree: the service's open session and the one the page was last told about.
    bool shown = session && editor && editor->window.shown_session() == session->id;
    // Compared component by component: "/a//b.movo" is "/a/b.movo".
    if (!window_exists(app) || !shown || session->source.compare(path) != 0) {
        editors->ask_to_leave(kLabel, path);
        return;
    }
    shell::work_windows::present_existing(app, kLabel);
    shell::work_windows::close_others(app, kLabel);
}

// Every end before the window is presented either cancels the request or finds it no longer
// pending. After presentation, a running Trash move or export leaves the current session and page
// as they are and only shows a toast.
void begin_open(Application& app, const Path& path, std::uint64_t request) {
    if (!shell::shutdown::accepts_work(app)) {
        native(app).cancel_work(request);
        return;
    }
    if (!native(app).work_pending(request))
        return;
    Window* window = app.window(kLabel);
    if (!window) {
        auto made = build_window(app, std::string(kLoadingTitle));
        if (!made) {
            native(app).cancel_work(request);
            log::error(kTarget, "editor shell failed: {}", made.error());
            return;
        }
        // An existing window is reused with its handler; only a newly made one gets the handler
        // below, so closing is handled once per window.
        window = *made;
        // The window can outlive the application state at teardown: it keeps the adapter.
        window->on_event([&app, adapter = shell::platform::adapter(app)](
                             Window&, const pimo_framework::window::Event& event) {
            if (std::holds_alternative<pimo_framework::window::event::Destroyed>(event))
                on_closed(app, *adapter);
        });
    }
    if (!window->native_handle()) {
        native(app).cancel_work(request);
        log::error(kTarget, "editor presentation failed: {}", "the window has no native view");
        return;
    }
    native(app).present_work(window->native_handle(), request);
    auto& service = service_of(app);
    if (service.trashing()) {
        shell::platform::show_toast(app, "The video is being moved to Trash", std::nullopt, false);
        return;
    }
    if (service.snapshot().phase == core::video_edit::VideoExportPhase::Exporting) {
        shell::platform::show_toast(app, "An export is still running", std::nullopt, false);
        return;
    }
    // The old preview is closed before Loading is announced, so it does not stay up over a page
    // that is loading another document.
    preview_of(app).close_preview();
    // Taken before Loading replaces it; `complete_open` needs this state to put the page back if
    // an export blocks the new session.
    auto before = session_view(app);
    // Recorded before the blocking work starts, so a second `open` of the same path can already
    // join this load.
    if (auto* editor = editor_of(app))
        editor->loading.begin(path, request);
    announce_opened(app, phase::Loading{});
    // Path, request and earlier state are captured by value because this function returns long
    // before the task runs.
    shell::managed::of(app).get<shell::tasks::TaskRuntime>().spawn_blocking(
        "open video", [&app, path, request, before] {
            auto prepared = prepare_open(app, path, request);
            auto handed = app.run_on_main_thread(
                [&app, path, request, before, prepared = std::move(prepared)]() mutable {
                    complete_open(app, path, request, std::move(prepared), before);
                });
            if (!handed)
                log::error(kTarget, "editor completion failed: {}", handed.error());
        });
}

// Runs the reads in order and returns the first error. Nothing here changes the open session, so a
// failed or overtaken load leaves the service as it was.
core::Result<Prepared> prepare_open(Application& app, const Path& path, std::uint64_t request) {
    auto& state = shell::managed::of(app).get<shell::AppState>();
    shell::work::WorkCurrency currency(request, [adapter = state.platform()](std::uint64_t work) {
        return adapter->work_current(work);
    });
    currency.is_current();  // the last check is now
    // The two progress numbers are ignored; the callback serves only to stop the extraction, by
    // returning false once the request has been overtaken.
    auto working = state.documents()->materialize(
        path, [&currency](std::uint64_t, std::uint64_t) { return currency.is_current(); });
    if (!working)
        return std::unexpected(core::Error::platform(working.error().message()));
    auto video = state.video_edit().prepare(path);
    if (!video)
        return std::unexpected(video.error());
    auto layers = state.platform()->recording_layers(path);
    if (!layers)
        return std::unexpected(layers.error());
    Prepared prepared{.video = *video, .layers = std::move(*layers), .project = std::nullopt};
    auto* editor = editor_of(app);
    // The connection is empty until set-up has filled it; the document then opens without a saved
    // project.
    if (editor && editor->connections.load_project)
        prepared.project = editor->connections.load_project(path);
    return prepared;
}

void complete_open(Application& app, const Path& path, std::uint64_t request,
                   core::Result<Prepared> prepared, const EditorWindowState& before) {
    // Comes before the currency check so that an overtaken load also clears its record. The
    // request number keeps it from clearing a newer one.
    if (auto* editor = editor_of(app))
        editor->loading.end(request);
    Window* window = app.window(kLabel);
    // An overtaken result is dropped in silence: announcing it would replace the state of the
    // newer load on the page.
    if (!native(app).work_current(request) || !window)
        return;
    // A preparation error and a refusal by the service are folded into one result, so both take
    // the same failure path below.
    auto opened =
        prepared ? service_of(app).open_prepared(path, prepared->video)
                 : core::Result<core::video_edit::EditorSession>(std::unexpected(prepared.error()));
    if (!opened) {
        // An export can begin while the document is being prepared, after the check in
        // `begin_open` has passed. The earlier phase is announced again, as a new revision, so the
        // page leaves Loading.
        if (opened.error().kind() == core::Error::Kind::ExportInProgress) {
            announce_opened(app, before.phase);
            shell::platform::show_toast(app, "An export is still running", std::nullopt, false);
            return;
        }
        log::error(kTarget, "cannot edit {}: {}", path.string(), opened.error().display());
        announce_opened(app, phase::Failed{opened.error().display()});
        return;
    }
    // `name` is initialised before `recording_layers`, so it tests the layers before they are
    // moved away; keep the fields in this order.
    EditorSessionView view{
        .id = opened->id,
        .name = display_name(path, prepared->layers.has_value()),
        .video = opened->video,
        .project = std::move(prepared->project),
        .recording_layers = std::move(prepared->layers),
    };
    window->set_title(window_title(path));
    announce_opened(app, phase::Ready{std::move(view)});
}

// The preview is passed in rather than looked up, as the managed state may already be gone. The
// native preview is therefore closed in either case, and the session only when the state still
// exists.
void on_closed(Application& app, core::ports::VideoPreview& preview) {
    if (auto* editors = shell::work_windows::editors(app))
        editors->forget_window(kLabel);
    preview.close_preview();
    // The program's own teardown may destroy the window after its state was dropped.
    auto state = shell::managed::of(app).find<shell::AppState>();
    if (!state)
        return;
    if (auto session = state->video_edit().session())
        state->video_edit().close(session->id);
}

}  // namespace pimo_capture_lib::video_editor

namespace pimo_capture_lib::video_editor::preview {

std::expected<void, ipc::IpcError> editor_session(const Application& app, std::string_view window,
                                                  EditorSessionId session) {
    // A call from another window gets the same answer as an ended session.
    if (window != kLabel || !service_of(app).source(session))
        return std::unexpected(ipc::IpcError::session_ended());
    return {};
}

core::Result<void> check_seek(const core::video_edit::preview::VideoPreviewSeek& seek) {
    // Zero is accepted for both times, so a seek to the start with no tolerance passes; -0.5, NaN
    // and 4,294,967,296 are refused.
    auto fits = [](double ms) { return std::isfinite(ms) && ms >= 0 && ms <= 4'294'967'295.0; };
    if (!fits(seek.source_ms) || !fits(seek.tolerance_ms))
        return std::unexpected(core::Error::invalid_request("invalid preview time"));
    return {};
}

core::Result<void> check_rect(const core::geometry::Rect& rect) {
    // Only the sides are bounded: x = -20 passes, as do sides of 0.5 and 16,384, but a side of 0
    // does not.
    auto side = [](double v) { return std::isfinite(v) && v > 0 && v <= 16'384; };
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !side(rect.width) || !side(rect.height))
        return std::unexpected(core::Error::invalid_request("invalid preview rectangle"));
    return {};
}

}  // namespace pimo_capture_lib::video_editor::preview

namespace pimo_capture_lib::video_editor::file_actions {

namespace {

// Destroys the window of `editor` (none: not set up) when it still shows `session`: no close or
// leave request.
core::Result<void> close_trashed(Application& app, const Editor* editor, EditorSessionId session) {
    // The session is compared on the main thread, just before destroying, because the editor may
    // have moved on to another video while the call was queued.
    auto handed = app.run_on_main_thread([&app, editor, session] {
        if (!editor || editor->window.shown_session() != session)
            return;
        if (Window* window = app.window(kLabel))
            window->destroy();
        else
            log::warn(kTarget, "could not close trashed video's editor: {}", "no editor window");
    });
    // By now the video is already in the Trash; an error here means only that the editor could not
    // be told to close.
    if (!handed)
        return std::unexpected(core::Error::platform(handed.error().message));
    return {};
}

}  // namespace

core::Result<void> trash_video(Application& app, shell::AppState& state, const Editor& editor,
                               const Path& path) {
    auto closed = state.video_edit().trash_video(path, *state.platform());
    if (!closed)
        return std::unexpected(closed.error());
    // The result has two layers: an error, or an optional session that the move closed. Without a
    // session no editor window has to go.
    if (*closed)
        return close_trashed(app, &editor, **closed);
    return {};
}

core::Result<void> trash(Application& app, EditorSessionId session) {
    auto& state = shell::managed::of(app).get<shell::AppState>();
    auto trashed = state.video_edit().trash_source(session, *state.platform());
    if (!trashed)
        return std::unexpected(trashed.error());
    const auto* editor = editor_of(app);
    // Reached only after the move succeeded, so a failed move keeps the Recent entries.
    if (editor && editor->recent) {
        bool dropped = false;
        // Repeated until the store finds nothing more, so several entries for one path all go,
        // followed by a single announcement.
        while (editor->recent->store->forget(*trashed))
            dropped = true;
        if (dropped)
            recent::announce(*editor->recent);
    }
    return close_trashed(app, editor, session);
}

}  // namespace pimo_capture_lib::video_editor::file_actions
