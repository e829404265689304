// The bodies of the video editor's and the preview's commands.
#include <system_error>

#include "app/src/commands/video_editor.hpp"
#include "app/src/commands/video_preview.hpp"
#include "app/src/shell/app_menu.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/video_editor/feature.hpp"
#include "framework/src/application.hpp"
#include "framework/src/dialogs.hpp"
#include "framework/src/opener.hpp"

namespace pimo_capture_lib::video_editor {

using ipc::IpcError;
// Failures travel as values: a command ends with `co_return std::unexpected(...)`, and work that
// failed on another thread is first turned into an `IpcError` of this kind.
template <typename T>
using Answer = asio::awaitable<std::expected<T, IpcError>>;
using core::video_edit::VideoEditService;

namespace {

// Fetches the service from the managed `AppState` on each call. Several commands below ask it for
// the session's source first; an empty answer is how they learn that the session has ended.
VideoEditService& service_of(const Application& app) {
    return shell::managed::of(app).get<shell::AppState>().video_edit();
}

// Without a managed editor this answers a default-constructed set, so callers test a connection
// before they call it. The fallback is static because a reference to it is returned.
const Connections& connections_of(const Application& app) {
    static const Connections none;
    auto* editor = editor_of(app);
    return editor ? editor->connections : none;
}

// The overload with an error code does not throw: a path that is missing or cannot be looked at
// counts as not regular. Links are followed, so a link to a regular file passes.
bool is_regular(const Path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The file manager shows `path` selected.
std::expected<void, IpcError> reveal(const Path& path) {
    std::error_code error;
    // `canonical` needs the entry to exist and resolves links, so a file deleted meanwhile is
    // reported here, and a link /a/clip.mp4 to /b/clip.mp4 is shown in /b, not in /a.
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return std::unexpected(IpcError::platform(error.message()));
    if (auto shown = pimo_framework::opener::reveal(canonical); !shown)
        return std::unexpected(IpcError::platform(shown.error()));
    return {};
}

// The completed export of the open session `session`.
std::expected<Path, IpcError> exported(const Application& app, EditorSessionId session) {
    // The two failures stay apart: no path from the service means the session has ended, while a
    // path whose file is gone is a platform error with its own text. The file is looked at afresh
    // on each call, because the user can move it after the export.
    auto file = service_of(app).exported_file(session);
    if (!file)
        return std::unexpected(IpcError::session_ended());
    if (!is_regular(*file))
        return std::unexpected(IpcError::platform("The exported video was moved or deleted"));
    return *file;
}

// Flattens the two layers of a blocking task. The outer error means the task itself gave no result
// and becomes an internal error; the inner one is the work's own failure and keeps its meaning
// through `IpcError::from`. The outer layer must be tested first, as there is no inner result
// without it.
std::expected<void, IpcError> answer_of(const shell::tasks::Outcome<core::Result<void>>& done) {
    if (!done)
        return std::unexpected(IpcError::internal(done.error().text));
    if (!*done)
        return std::unexpected(IpcError::from(done->error()));
    return {};
}

}  // namespace

// g++ 12 reports the deallocation of asio's own coroutine frame here as mismatched when the
// sanitizers are on; the frame's new and delete are asio's pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Answers the destination and settings the export form starts with. The session and the connection
// are checked before any work is queued; the search for a name then runs on the blocking pool
// because it may look at the disk.
Answer<destination::VideoExportDefaults> export_defaults(Application& app,
                                                         shell::tasks::TaskRuntime& tasks,
                                                         EditorSessionId session) {
    auto source = service_of(app).source(session);
    if (!source)
        co_return std::unexpected(IpcError::session_ended());
    // A copy of the preferences, so the folder searched and the settings answered come from the
    // same reading even if the settings change during the search.
    auto preferences = shell::managed::of(app).get<shell::AppState>().settings().get().video_export;
    auto name = connections_of(app).edited_path_in;
    if (!name)
        co_return std::unexpected(IpcError::internal("export destinations are not available"));
    // The closure owns copies of all it needs, so the worker reads nothing from this coroutine's
    // frame.
    auto search = [name, source = *source, folder = preferences.folder] {
        return name(source, folder);
    };
    auto found = co_await tasks.blocking("export defaults", std::move(search));
    if (!found)
        co_return std::unexpected(IpcError::internal(found.error().text));
    co_return destination::VideoExportDefaults{.destination = path_text(*found),
                                               .settings = preferences.settings};
}

// Asks for a folder and answers the full destination in it, keeping the file name of `current`. An
// empty optional means that the user chose nothing, which is a success. The session is tested
// before the dialog and again after it.
Answer<std::optional<std::string>> choose_destination(Application& app,
                                                      shell::tasks::TaskRuntime& tasks,
                                                      EditorSessionId session,
                                                      std::string current) {
    auto source = service_of(app).source(session);
    if (!source)
        co_return std::unexpected(IpcError::session_ended());
    const auto& connections = connections_of(app);
    // Both connections are tested before the dialog opens, so the user is not asked for a folder
    // that could not be recorded afterwards.
    if (!connections.edited_path_in || !connections.add_chosen_folder)
        co_return std::unexpected(IpcError::internal("export destinations are not available"));
    // An empty or relative `current` gives neither a folder to start in nor a name to rely on, so
    // the default takes its place; `std::nullopt` asks for it without a preferred folder.
    Path suggested = current;
    if (!suggested.is_absolute())
        suggested = connections.edited_path_in(*source, std::nullopt);
    // An absolute path has a parent, if only "/", so an empty one can come only from a default
    // that is a bare file name.
    auto start = suggested.parent_path();
    pimo_framework::dialogs::DialogOptions options{
        .title = "Choose Export Folder",
        .folder = start.empty() ? Path("/") : start,
        .parent = [&app]() -> GtkWindow* {
            // Looked up when the dialog asks for its parent, not when the options are built.
            // Without a native window the dialog gets a null parent.
            auto native = shell::platform::native_window(app, kLabel);
            return native ? *native : nullptr;
        },
    };
    // The dialog blocks its thread until it is answered, so it is started from the blocking pool
    // while this coroutine is suspended.
    auto ask = [options] {
        return pimo_framework::dialogs::run_blocking(pimo_framework::dialogs::Kind::ChooseFolder,
                                                     options);
    };
    auto answer = co_await tasks.blocking("export folder", std::move(ask));
    // Three layers are unwrapped in order: the task's outcome, the dialog's own result, then the
    // optional choice. The first two are errors; the last is not.
    if (!answer)
        co_return std::unexpected(IpcError::platform(answer.error().text));
    if (!*answer)
        co_return std::unexpected(IpcError::platform(answer->error()));
    // No choice, an empty list and an entry without a path are treated alike.
    const auto& chosen = **answer;
    if (!chosen || chosen->empty() || !chosen->front().path)
        co_return std::optional<std::string>{};
    Path folder = *chosen->front().path;
    // The session may have ended while the dialog was open: nothing is remembered then.
    if (!service_of(app).source(session))
        co_return std::unexpected(IpcError::session_ended());
    // Recorded before the path is answered, so the page cannot send the new destination back
    // before its folder has been handed over.
    connections.add_chosen_folder(session, folder);
    // Only the folder changes: with "/videos/a.mp4" suggested and "/out" picked the answer is
    // "/out/a.mp4". No free name is searched for here, so the answer may name an existing file.
    co_return path_text(folder / suggested.filename());
}

// Copies the finished export through the platform on the blocking pool. The toast appears only on
// success; a failure reaches the page as the command's error instead.
Answer<void> copy_export(Application& app, shell::tasks::TaskRuntime& tasks,
                         EditorSessionId session) {
    auto file = exported(app, session);
    if (!file)
        co_return std::unexpected(file.error());
    auto platform = shell::managed::of(app).get<shell::AppState>().platform();
    auto copy = [platform, file = *file] { return platform->copy_file(file); };
    auto copied = answer_of(co_await tasks.blocking("copy export", std::move(copy)));
    if (!copied)
        co_return copied;
    shell::platform::show_toast(app, "Video copied", std::nullopt, true);
    co_return std::expected<void, IpcError>{};
}

Answer<void> trash_editor_video(Application& app, shell::tasks::TaskRuntime& tasks,
                                EditorSessionId session) {
    // The guard lives in the coroutine frame, so it is held until the worker has finished and the
    // answer is built. Releasing it before the `co_await` would let a quit go ahead in the middle
    // of the move.
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        co_return std::unexpected(IpcError::from(guard.error()));
    auto move = [&app, session] { return file_actions::trash(app, session); };
    co_return answer_of(co_await tasks.blocking("trash editor video", std::move(move)));
}

// Saves the project on the blocking pool under an output guard. A save that fails is told twice,
// by a toast and by the command's error, with the same text; a task that gave no result is only
// answered as an internal error.
Answer<void> save_project(Application& app, shell::tasks::TaskRuntime& tasks,
                          EditorSessionId session, std::optional<std::string> project,
                          std::uint32_t revision) {
    // Asks for `saved_source`, not `source` as the other commands do; keep the two apart when
    // changing this.
    auto source = service_of(app).saved_source(session);
    if (!source)
        co_return std::unexpected(IpcError::session_ended());
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        co_return std::unexpected(IpcError::from(guard.error()));
    auto save = connections_of(app).save_project;
    // The return type is spelled out because the two returns have different types: an
    // `std::unexpected` and the result of `save`.
    auto work = [save, source = *source, session, revision,
                 project = std::move(project)]() -> core::Result<void> {
        // Tested inside the work, not before it, so that a missing connection takes the same path
        // as a failed save and shows the toast too.
        if (!save)
            return std::unexpected(core::Error::platform("saved projects are not available"));
        return save(source, session, revision, project);
    };
    auto done = co_await tasks.blocking("save video project", std::move(work));
    if (!done)
        co_return std::unexpected(IpcError::internal(done.error().text));
    if (!*done) {
        // An error that carries its own text is shown with just that text; the others fall back to
        // their display form.
        auto text = done->error().carries_text() ? done->error().text() : done->error().display();
        shell::platform::show_toast(app, "Couldn't save the project", text, false);
        co_return std::unexpected(IpcError::platform(text));
    }
    co_return std::expected<void, IpcError>{};
}

// Goes from the page's edit to the native preview in three steps: the service turns segments and
// layers into a plan, the documents open the plan's source as media, and the platform loads both
// on the blocking pool. A failed step ends the command before the platform is touched.
Answer<void> preview_timeline(Application& app, shell::tasks::TaskRuntime& tasks,
                              ipc::CallingWindow window, EditorSessionId session,
                              std::uint32_t revision,
                              std::vector<core::video_edit::timing::TimeRange> segments,
                              std::optional<core::video_edit::layers::RecordingLayers> layers) {
    // Checked before the rest, so a window that does not pass for this session cannot cause any
    // planning or loading.
    if (auto checked = preview::editor_session(app, window.label, session); !checked)
        co_return checked;
    auto& state = shell::managed::of(app).get<shell::AppState>();
    auto plan =
        state.video_edit().preview_timeline(session, std::move(segments), std::move(layers));
    if (!plan)
        co_return std::unexpected(IpcError::from(plan.error()));
    // Must come before the closure below, which moves the plan away and with it `plan->source`.
    auto media = state.documents()->media_source(plan->source);
    if (!media)
        co_return std::unexpected(IpcError::platform(media.error().message()));
    auto load = [preview = state.platform(), session, revision, media = *media,
                 plan = std::move(*plan)] {
        // `revision` goes along unchanged; nothing here compares it with an earlier one.
        return preview->load_preview_timeline(session.value, revision, media, plan.segments,
                                              plan.layers);
    };
    co_return answer_of(co_await tasks.blocking("preview timeline", std::move(load)));
}

}  // namespace

// Binds each command to its body. The handlers capture nothing, and that matters for those that
// are coroutines: captures would live in the lambda object, not in the coroutine frame, and could
// be gone after a suspension. Parameters are safe to use there because the frame keeps them.
void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::video_editor;
    namespace play = commands::video_preview;
    catalogue.serve(cmd::video_editor_session, [](Application& app) { return session_view(app); });
    catalogue.serve(cmd::video_export_state,
                    [](shell::AppState& state) { return state.video_edit().snapshot(); });
    // Runs directly on the caller, without the blocking pool, and passes a refusal by the service
    // on to the page.
    catalogue.serve(
        cmd::cancel_video_export,
        [](shell::AppState& state, EditorSessionId session) -> std::expected<void, IpcError> {
            if (auto cancelled = state.video_edit().cancel_export(session); !cancelled)
                return std::unexpected(IpcError::from(cancelled.error()));
            return {};
        });
    catalogue.serve(cmd::video_export_defaults,
                    [](Application& app, shell::tasks::TaskRuntime& tasks,
                       EditorSessionId session) { return export_defaults(app, tasks, session); });
    catalogue.serve(cmd::choose_video_export_destination,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, EditorSessionId session,
                       std::string current) {
                        return choose_destination(app, tasks, session, std::move(current));
                    });
    catalogue.serve(cmd::copy_video_export,
                    [](Application& app, shell::tasks::TaskRuntime& tasks,
                       EditorSessionId session) { return copy_export(app, tasks, session); });
    catalogue.serve(cmd::reveal_video_export,
                    [](Application& app, EditorSessionId session) -> Answer<void> {
                        // There is no suspension between finding the file and showing it, so the
                        // session cannot be ended by another step of the same thread in between.
                        auto file = exported(app, session);
                        if (!file)
                            co_return std::unexpected(file.error());
                        co_return reveal(*file);
                    });
    catalogue.serve(
        cmd::reveal_editor_video, [](Application& app, EditorSessionId session) -> Answer<void> {
            auto source = service_of(app).source(session);
            if (!source)
                co_return std::unexpected(IpcError::session_ended());
            // Tested first so that a missing source gets this readable text rather than the
            // system's message from `reveal`.
            if (!is_regular(*source))
                co_return std::unexpected(IpcError::platform("The video was moved or deleted"));
            co_return reveal(*source);
        });
    catalogue.serve(cmd::trash_editor_video, [](Application& app, shell::tasks::TaskRuntime& tasks,
                                                EditorSessionId session) {
        return trash_editor_video(app, tasks, session);
    });
    catalogue.serve(cmd::save_video_project,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, EditorSessionId session,
                       std::optional<std::string> project, std::uint32_t revision) {
                        return save_project(app, tasks, session, std::move(project), revision);
                    });
    catalogue.serve(cmd::choose_recording_project,
                    [](Application& app, shell::tasks::TaskRuntime& tasks) -> Answer<void> {
                        auto pick = [&app] { return shell::app_menu::pick_project(app); };
                        // The outer error is the task's and becomes internal; what the picker
                        // itself answered is passed on unchanged.
                        auto picked = co_await tasks.blocking("pick project", std::move(pick));
                        if (!picked)
                            co_return std::unexpected(IpcError::internal(picked.error().text));
                        co_return *picked;
                    });

    catalogue.serve(play::video_preview_timeline,
                    [](Application& app, shell::tasks::TaskRuntime& tasks,
                       ipc::CallingWindow window, EditorSessionId session, std::uint32_t revision,
                       std::vector<core::video_edit::timing::TimeRange> segments,
                       std::optional<core::video_edit::layers::RecordingLayers> layers) {
                        return preview_timeline(app, tasks, window, session, revision,
                                                std::move(segments), std::move(layers));
                    });
    catalogue.serve(
        play::video_preview_layers,
        [](Application& app, shell::AppState& state, ipc::CallingWindow window,
           EditorSessionId session, std::uint32_t sequence,
           core::video_edit::layers::RecordingLayers layers) -> Answer<void> {
            if (auto checked = preview::editor_session(app, window.label, session); !checked)
                co_return checked;
            // Layers arrive here straight from the page, without the planning step of
            // `preview_timeline`, so they are validated before the platform sees them.
            if (auto valid = layers.validate(); !valid)
                co_return std::unexpected(IpcError::from(valid.error()));
            if (auto sent = state.platform()->preview_layers(session.value, sequence, layers);
                !sent)
                co_return std::unexpected(IpcError::from(sent.error()));
            co_return std::expected<void, IpcError>{};
        });
    catalogue.serve(
        play::video_preview_transport,
        [](Application& app, shell::AppState& state, EditorSessionId session,
           std::uint32_t sequence, bool playing,
           std::optional<core::video_edit::preview::VideoPreviewSeek> seek) -> Answer<void> {
            if (!service_of(app).source(session))
                co_return std::unexpected(IpcError::session_ended());
            // The seek is optional: without one only the playing state is sent, and there is
            // nothing to check.
            if (seek)
                if (auto fits = preview::check_seek(*seek); !fits)
                    co_return std::unexpected(IpcError::from(fits.error()));
            state.platform()->preview_transport(session.value, sequence, playing, seek);
            co_return std::expected<void, IpcError>{};
        });
    catalogue.serve(
        play::video_preview_frame,
        [](Application& app, shell::AppState& state, ipc::CallingWindow window,
           EditorSessionId session, core::geometry::Rect rect, bool hidden) -> Answer<void> {
            if (auto checked = preview::editor_session(app, window.label, session); !checked)
                co_return checked;
            // Refused here, while the page can still be told; the closure below has no way to
            // answer.
            if (auto fits = preview::check_rect(rect); !fits)
                co_return std::unexpected(IpcError::from(fits.error()));
            // GTK windows may be touched only on the main thread. The closure copies the adapter,
            // label and rectangle, so it needs nothing from this frame. The error below covers
            // only the hand-over: the result of `with_native_window` is dropped, so a missing
            // window still answers success.
            auto placed = app.run_on_main_thread(
                [&app, adapter = state.platform(), label = window.label, session, rect, hidden] {
                    (void)shell::platform::with_native_window(
                        app, label, [&adapter, session, rect, hidden](GtkWindow* native) {
                            adapter->frame_preview(native, session.value, rect, hidden);
                        });
                });
            if (!placed)
                co_return std::unexpected(IpcError::internal(placed.error().message));
            co_return std::expected<void, IpcError>{};
        });
}

#pragma GCC diagnostic pop

}  // namespace pimo_capture_lib::video_editor
