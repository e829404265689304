/*
 * Connects the recording logic to the running application by supplying its callbacks, moving work
 * between the main thread and the blocking pool, and publishing state to the tray, the pages and
 * the HUD. A recording begins in `begin_selection`, whose worker checks and starts it under the
 * admission lock; `prepare` later passes a hand-over to `start_on_main`, which closes the
 * selection and spawns the countdown. Controls from the HUD and the toggle go through
 * `spawn_control` to a worker. These paths share the `RecordingUi`, `StartTasks` and `Environment`
 * that `set_up` puts under management, so it has to run before `start_recording` can succeed.
 */
#include "app/src/recording/recording.hpp"

#include <thread>

#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/recording/audio.hpp"
#include "app/src/recording/camera.hpp"
#include "app/src/recording/project.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work_windows.hpp"
#include "app/src/tray/tray.hpp"
#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::recording {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recording";

shell::AppState& state_of(Application& app) {
    return shell::managed::of(app).get<shell::AppState>();
}

shell::tasks::TaskRuntime& tasks_of(Application& app) {
    return shell::managed::of(app).get<shell::tasks::TaskRuntime>();
}

// Closes the recording selection of `id` if it is the active session, and yields its focus.
void close_selection(Application& app, shell::AppState& state, RecordingId id) {
    // The comparison with `id` keeps a late call for one recording from closing a selection that
    // belongs to another.
    auto active = state.capture().active_session();
    if (!active || active->recording != id)
        return;
    (void)app.run_on_main_thread([&app, session = active->id] {
        // Focus is yielded only if this call did close the session. The session may have ended
        // between the lookup and this main-thread step, and then nothing is done.
        if (capture::close(app, session, capture::CloseReason::Finished))
            capture::platform::yield_focus(app, session.value);
    });
}

}  // namespace

namespace {

// The environment over the recording of `state`, the recording's own records and the Recent
// list; any of the last three may be null before set-up, and what needs it is then skipped (the
// listing is logged).
std::shared_ptr<Environment> make_environment(Application& app, shell::AppState& state,
                                              shell::tasks::TaskRuntime& tasks,
                                              std::shared_ptr<tray::MenuRefresh> tray_menu,
                                              std::shared_ptr<RecordingUi> ui,
                                              std::shared_ptr<StartTasks> starts,
                                              std::shared_ptr<recent::Services> recent) {
    // The callbacks below hold `app`, `state` and `tasks` by reference, so those must outlive the
    // environment. The shared pointers are captured by value and stay alive as long as a callback
    // holds them.
    auto env = std::make_shared<Environment>();
    env->service = &state.recording();
    // This is the mutex that `select_on_worker` holds while it begins a selection, so code that
    // locks it through the environment cannot interleave with that step.
    env->transition_lock = &state.capture_admission();
    // `tray_menu` is dereferenced without a check, so unlike `ui`, `starts` and `recent` it must
    // not be null.
    env->publish = [&app, &state, tray_menu = std::move(tray_menu), ui](std::uint32_t countdown) {
        publish(app, state, *tray_menu, ui.get(), countdown);
    };
    env->warn = [&app](std::string title, std::optional<std::string> detail) {
        shell::platform::show_toast(app, std::move(title), std::move(detail), false);
    };
    env->note_start = [ui](RecordingId id) {
        if (ui)
            ui->started(id, core::time::SystemClock{}.now());
    };
    env->list_recent = [ui, recent](const std::string& path, RecordingId id) {
        // Stays empty when there is no `ui` or it has no start on record for this id; the
        // recording is listed all the same.
        std::optional<core::time::SysTime> started;
        if (ui)
            started = ui->started_at(id);
        if (recent)
            recent::recent_capture(*recent, path, started);
        else
            log::error(kTarget, "could not list the recording in recent: {}",
                       "the Recent list is not open");
    };
    env->open_editor = [&app](const std::string& path) { recording::project::open(app, path); };
    env->close_selection = [&app, &state](RecordingId id) { close_selection(app, state, id); };
    env->end_start_task = [starts](RecordingId id) {
        if (starts)
            starts->end(id);
    };
    env->spawn_control = [&app, &tasks](RecordingId id, RecordingControl control) {
        spawn_control(app, tasks, id, control);
    };
    // Blocks the calling thread for the whole pause, so it belongs on a worker and not on the main
    // thread.
    env->sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); };
    return env;
}

}  // namespace

std::shared_ptr<const Environment> environment(Application& app) {
    // Once `set_up` has run, this is the one shared environment. Before that, each call builds a
    // new one without `ui`, `starts` or `recent`: controls still reach the recording service, but
    // no start time is noted and listing a recording only logs an error.
    if (auto made = shell::managed::of(app).find<Environment>())
        return made;
    return make_environment(app, state_of(app), tasks_of(app), tray::refresh_of(app), nullptr,
                            nullptr, nullptr);
}

void publish(Application& app, shell::AppState& state, tray::MenuRefresh& tray_menu,
             const RecordingUi* ui, std::uint32_t countdown) {
    tray_menu.schedule_update();
    // One snapshot feeds both the event and the HUD, so the two describe the same moment even if
    // the recording changes meanwhile. The countdown goes to the HUD alone.
    auto snapshot = state.recording().snapshot();
    // A failed event is logged and does not return early, so the HUD is still updated.
    if (auto emitted = ipc::emit(app, ipc::RecordingChanged{snapshot}); !emitted)
        log::warn(kTarget, "recording event failed: {}", emitted.error());
    std::optional<core::geometry::Rect> bounds;
    if (ui)
        bounds = ui->bounds_for(snapshot.id);
    shell::platform::update_recording_hud(app, hud_state_text(snapshot, countdown, bounds));
}

core::Result<void> prepare(Application& app, std::shared_ptr<tray::MenuRefresh> tray_menu,
                           std::shared_ptr<RecordingUi> ui, std::shared_ptr<StartTasks> starts,
                           core::capture::SessionId session,
                           const core::recording::RecordingTarget& target,
                           core::recording::options::RecordingOptions options) {
    auto& state = state_of(app);
    // `capture`, `service` and `ui` are plain pointers, which hold for the length of this call
    // because the parameters and `state` outlive it. The `schedule` closure runs later and
    // therefore takes its own shared copies.
    Preparation with{
        .capture = &state.capture(),
        .service = &state.recording(),
        .ui = ui.get(),
        .audio_inputs = [&state] { return state.platform()->recording_audio_inputs(); },
        .save_folder = [&state]() -> core::Result<std::filesystem::path> {
            // Read when the callback is called, so a folder changed in the settings applies to the
            // next recording. Only the message of a settings failure is carried over, wrapped as a
            // platform error.
            auto folder = settings::save_folder(state.settings().get());
            if (!folder)
                return std::unexpected(core::Error::platform(folder.error().message));
            return *folder;
        },
        .file_name_pattern = [&state] { return state.settings().get().file_name_pattern; },
        .now = [] { return core::time::local_now(core::time::SystemClock{}); },
        .schedule = [&app, tray_menu, ui, starts = std::move(starts)](
                        HandOver hand_over) -> std::expected<void, std::string> {
            // Success here means only that the main thread accepted the work. Whether the
            // countdown really starts is settled later in `start_on_main`, which cancels the
            // recording itself if it cannot go on.
            auto scheduled = app.run_on_main_thread(
                [&app, tray_menu, ui, starts, hand_over = std::move(hand_over)] {
                    start_on_main(app, *tray_menu, ui.get(), starts.get(), hand_over);
                });
            if (!scheduled)
                return std::unexpected(scheduled.error().message);
            return {};
        },
        .publish =
            [&app, &state, tray_menu, ui](std::uint32_t countdown) {
                publish(app, state, *tray_menu, ui.get(), countdown);
            },
    };
    return recording::prepare(with, session, target, std::move(options));
}

void start_on_main(Application& app, tray::MenuRefresh& tray_menu, const RecordingUi* ui,
                   StartTasks* starts, const HandOver& hand_over) {
    auto& state = state_of(app);
    // This has to come before anything is started, since its result decides whether the recording
    // goes ahead. When it fails, the state is published after the cancel so that the tray, the
    // pages and the HUD show the outcome.
    if (!capture::close(app, hand_over.session, capture::CloseReason::Finished)) {
        (void)state.recording().cancel(hand_over.recording);
        publish(app, state, tray_menu, ui, 0);
        return;
    }
    capture::platform::yield_focus(app, hand_over.session.value);
    auto& tasks = tasks_of(app);
    auto pacer = steady_pacer(tasks);
    // Tracking comes before the spawn: a task that ended first would find no entry to end, and one
    // added afterwards would linger. The pacer is copied here and moved into the task below, so
    // the two lines cannot be swapped.
    if (starts)
        starts->track(hand_over.recording, pacer);
    tasks.spawn("recording countdown",
                run(tasks, environment(app), std::move(pacer), hand_over.recording,
                    hand_over.output, hand_over.countdown_s));
}

void spawn_control(Application& app, shell::tasks::TaskRuntime& tasks, RecordingId id,
                   RecordingControl control) {
    // Only `app`, the id and the control go into the task; the environment is looked up when the
    // worker runs, so a control started before `set_up` may still find the managed one.
    tasks.spawn_blocking(fmt::format("recording control {}", name(control)),
                         [&app, id, control] { control_on_worker(app, id, control); });
}

void control_on_worker(Application& app, RecordingId id, RecordingControl control) {
    // The temporary shared pointer lives until the end of this statement, which keeps the
    // environment alive for the whole control.
    recording::control_on_worker(*environment(app), id, control);
}

void on_hud_action(Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t snapshot,
                   std::uint32_t code) {
    auto control = control_of(code);
    if (!control) {
        log::warn(kTarget, "unknown recording control {}", code);
        return;
    }
    // The number sent back by the HUD serves as the recording's id, so a press names a particular
    // recording and not whichever is current when the worker gets to it.
    spawn_control(app, tasks, RecordingId{snapshot}, *control);
}

std::expected<void, std::string> set_up(Application& app, shell::AppState& state,
                                        shell::tasks::TaskRuntime& tasks,
                                        std::shared_ptr<tray::MenuRefresh> tray_menu,
                                        std::shared_ptr<recent::Services> recent) {
    auto ui = std::make_shared<RecordingUi>();
    auto starts = std::make_shared<StartTasks>();
    shell::managed::of(app).manage(ui);
    shell::managed::of(app).manage(starts);
    // Receives the same `ui` and `starts` that were just managed, so a start tracked through
    // `start_recording` is the one this environment ends. `recent` is moved as its last use, while
    // `tray_menu` is copied because the hook below needs it too.
    shell::managed::of(app).manage(
        make_environment(app, state, tasks, tray_menu, ui, starts, std::move(recent)));
    auto& hooks = capture::shell(app).hooks;
    // A raw pointer into `state`, which must therefore outlive the capture shell's hooks.
    hooks.recording = &state.recording();
    hooks.publish_recording = [&app, &state, tray_menu, ui] {
        publish(app, state, *tray_menu, ui.get(), 0);
    };
    // The handler only decodes the code and posts a task, so the thread that the platform calls it
    // on is not held up by the control.
    state.platform()->set_recording_hud_handler(
        [&app, &tasks](std::uint32_t snapshot, std::uint32_t code) {
            on_hud_action(app, tasks, snapshot, code);
        });
    return {};
}

void begin_selection(Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
                     std::shared_ptr<tray::MenuRefresh> tray_menu,
                     core::capture::CaptureMode mode) {
    const auto& native = state.platform();
    core::capture::timeline::begin("recording setup");
    auto reservation = native->begin_capture();
    core::capture::timeline::mark("admission");
    // The worker is started before the capture is engaged, so the two overlap and
    // `select_on_worker` cannot rely on the engagement being done. The token is what ties both to
    // this one press.
    tasks.spawn_blocking("recording selection",
                         [&app, &state, tray_menu = std::move(tray_menu), token = reservation.token,
                          mode] { select_on_worker(app, state, *tray_menu, token, mode); });
    native->engage_capture(reservation.token);
    core::capture::timeline::mark("engaged");
}

void select_on_worker(Application& app, shell::AppState& state, tray::MenuRefresh& tray_menu,
                      std::uint64_t token, core::capture::CaptureMode mode) {
    const auto& native = state.platform();
    core::capture::timeline::mark("worker");
    // Held until the function returns, so the checks, the start of the recording and the opening
    // of its selection form one step for whoever takes the same lock. Checking before locking
    // would let two presses both pass.
    std::lock_guard transition(state.capture_admission());
    // Each refusal is logged: a press that shows nothing must say why somewhere.
    const char* refused = !shell::shutdown::accepts_work(app) ? "the program is quitting"
                          : state.capture().active_session()  ? "a capture is open"
                          : core::recording::is_in_hand(state.recording().snapshot().phase)
                              ? "a recording is in hand"
                          : !native->capture_current(token) ? "a newer capture took its place"
                                                            : nullptr;
    // The conditions are tried in order and the first that applies is the one logged: if the
    // program is quitting while a capture is open, the log speaks of quitting.
    if (refused) {
        log::info(kTarget, "no recording selection: {}", refused);
        // Leaving without a selection takes both steps, here and in the failure below: the
        // timeline is abandoned and the token cancelled. A new early return needs them too, or the
        // capture begun in `begin_selection` stays reserved.
        core::capture::timeline::abandon();
        native->cancel_capture(token);
        return;
    }
    auto recording = state.recording().begin_selection();
    if (!recording) {
        core::capture::timeline::abandon();
        native->cancel_capture(token);
        log::error(kTarget, "recording selection failed: {}", recording.error());
        return;
    }
    // A recording being selected has no bounds on record yet.
    publish(app, state, tray_menu, nullptr, 0);
    // The token passes to the selection here, and this function does not cancel it afterwards.
    capture::begin_recording_selection(app, *recording, mode, token);
}

void recover_interrupted(Application& app, shell::AppState& state, const recent::Services* recent) {
    std::filesystem::path videos;
    // Without a usable save folder `videos` stays empty, and recovery is still attempted with that
    // empty path.
    if (auto folder = settings::save_folder(state.settings().get())) {
        videos = *folder / "Videos";
        std::error_code made;
        // The error code overload reports a failure without throwing, so a folder that cannot be
        // created does not stop the recovery.
        std::filesystem::create_directories(videos, made);
    }
    auto recovery = state.platform()->recover_recordings(videos);
    for (const auto& recording : recovery.recovered) {
        log::info(kTarget, "recovered an interrupted recording as {}", recording.document.string());
        // Its length and start come from the project itself.
        if (recent)
            recent::recent_capture(*recent, recording.document.string(), std::nullopt);
    }
    // At most one toast is shown, and recovered recordings take precedence. A single one is
    // described by its problem, or by its path if it has none; three give "Recovered 3 recordings
    // that were interrupted" and a pointer to Recent.
    if (const auto count = recovery.recovered.size(); count > 0) {
        const auto& first = recovery.recovered.front();
        shell::platform::show_toast(
            app,
            count == 1 ? std::string("Recovered a recording that was interrupted")
                       : fmt::format("Recovered {} recordings that were interrupted", count),
            count == 1 ? first.problem.value_or(first.document.string())
                       : std::string("They are listed in Recent."),
            true);
    } else if (!recovery.set_aside.empty()) {
        shell::platform::show_toast(app, "A recording that was interrupted couldn't be read",
                                    "It was moved to " + recovery.set_aside.front().string(),
                                    false);
    }
}

void toggle(Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks,
            std::shared_ptr<tray::MenuRefresh> tray_menu) {
    // The same snapshot supplies the phase that picks the action and the id that the control is
    // aimed at, so a stop or cancel cannot land on a recording that began after the decision.
    auto now = state.recording().snapshot();
    switch (toggle_action(now.phase)) {
        case ToggleAction::SelectRecorder: {
            if (!shell::shutdown::accepts_work(app))
                return;
            // Asks again just before the windows are disturbed, because a capture or recording may
            // have begun since the first snapshot. The admission lock is not taken, so this
            // narrows the gap without closing it.
            auto again = state.recording().snapshot();
            if (state.capture().active_session() || core::recording::is_in_hand(again.phase))
                return;
            // The launcher alone in front (other work windows closed, editors asked to leave),
            // showing the Recorder once the worker has chosen it.
            shell::work_windows::present(app, "main", true);
            tasks.spawn_blocking("select recorder", [&app, tray_menu = std::move(tray_menu)] {
                select_recorder_on_worker(app, *tray_menu);
            });
            return;
        }
        case ToggleAction::Cancel:
            spawn_control(app, tasks, now.id, RecordingControl::Cancel);
            return;
        case ToggleAction::Stop:
            spawn_control(app, tasks, now.id, RecordingControl::Stop);
            return;
        case ToggleAction::Nothing:
            return;
    }
}

void toggle_camera(Application& app, shell::AppState& state) {
    // The phase is read once and may change before the platform call; in any phase but these two
    // the hotkey does nothing.
    auto phase = state.recording().snapshot().phase;
    if (phase == RecordingPhase::Recording || phase == RecordingPhase::Paused)
        shell::platform::toggle_recording_camera(app);
}

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::recording;
    catalogue.serve(
        cmd::start_recording,
        [](Application& app, shell::tasks::TaskRuntime& tasks, core::capture::SessionId session,
           core::recording::RecordingTarget target,
           core::recording::options::RecordingOptions options)
            -> asio::awaitable<std::expected<void, ipc::IpcError>> {
            // Made before the wait: g++ 12 destroys temporaries of a co_await twice.
            auto work = [&app, session, target = std::move(target),
                         options = std::move(options)]() -> core::Result<void> {
                // Looked up on the worker when the task runs. A missing `RecordingUi` means that
                // `set_up` has not run and refuses the start, whereas a missing `StartTasks` is
                // passed on as null and only leaves the start untracked.
                auto& states = shell::managed::of(app);
                auto ui = states.find<RecordingUi>();
                if (!ui)
                    return std::unexpected(core::Error::platform("the recording is not set up"));
                return prepare(app, tray::refresh_of(app), std::move(ui), states.find<StartTasks>(),
                               session, target, options);
            };
            auto done = co_await tasks.blocking("start recording", std::move(work));
            // The result has two layers: the outer one fails when the task itself could not be
            // carried out, the inner one when `prepare` refused. Both reach the page as an
            // `IpcError`.
            if (!done)
                co_return std::unexpected(ipc::IpcError::from(done.error()));
            if (!*done)
                co_return std::unexpected(ipc::IpcError::from(done->error()));
            co_return std::expected<void, ipc::IpcError>{};
        });
    catalogue.serve(cmd::finish_recording,
                    [](Application& app, RecordingId id) { return finish(*environment(app), id); });
    recording::audio::serve(catalogue);
    recording::camera::serve(catalogue);
}

void select_recorder_on_worker(pimo_framework::application::Application& app,
                               tray::MenuRefresh& tray_menu) {
    auto chosen = launcher::select_tool(app, tray_menu, launcher::CaptureTool::Recorder);
    if (chosen)
        return;
    // Logged under the launcher's target and not `kTarget`, so a log filtered to the recording
    // target does not show this failure.
    pimo_capture_core::log::error("pimo_capture_lib::launcher",
                                  "could not choose Recorder from its shortcut: {}",
                                  chosen.error());
    shell::platform::show_toast(app, "Couldn't change capture mode", std::nullopt, false);
}

}  // namespace pimo_capture_lib::recording
