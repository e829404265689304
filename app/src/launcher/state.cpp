/*
 * Answers the launcher's state, saves the chosen tool and starts captures, and registers the
 * commands through which pages reach these. A launch is admitted first and then goes either to the
 * screenshot path or to the recorder's selection. The part of a capture that opens the session
 * runs on a worker, where it checks again under a lock. The shared state is looked up through the
 * application's managed objects, some of which may be absent and then give default answers.
 */
#include "app/src/launcher/state.hpp"

#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/commands/capture.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/shortcuts/shortcuts.hpp"
#include "app/src/tray/tray.hpp"
#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "core/src/time.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::launcher {

namespace log = pimo_capture_core::log;
using pimo_capture_core::recording::RecordingPhase;
using pimo_capture_core::recording::RecordingSnapshot;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::launcher";

}  // namespace

// Both the `Launchers` object and its `recording` function may be missing; the answer is then a
// default snapshot, which callers read like any other.
RecordingSnapshot recording_of_app(Application& app) {
    auto launchers = shell::managed::of(app).find<Launchers>();
    return launchers && launchers->recording ? launchers->recording() : RecordingSnapshot{};
}

namespace {

pimo_capture_core::shortcuts::Shortcuts working_chords(Application& app) {
    if (auto hotkeys = shell::managed::of(app).find<shortcuts::registry::Hotkeys>())
        return hotkeys->effective_shortcuts();
    // Without the hotkey registry no action has a chord to look up beyond what a default
    // `Shortcuts` holds.
    return {};
}

}  // namespace

CaptureMode mode_of(CaptureSource source) {
    switch (source) {
        case CaptureSource::Region:
            return CaptureMode::Region;
        case CaptureSource::ActiveWindow:
            return CaptureMode::ActiveWindow;
        case CaptureSource::Screen:
            return CaptureMode::FullScreen;
    }
    // Reached just for a value outside the three enumerators, such as one made by a cast.
    return CaptureMode::Region;
}

// The order of the pairs is the order of the list, and an action without a hotkey is left out:
// with hotkeys for region and full screen alone, the list has two entries, Region and then Screen.
std::vector<LauncherShortcut> collect_shortcuts(
    const pimo_capture_core::shortcuts::Shortcuts& working) {
    std::vector<LauncherShortcut> list;
    for (auto [source, action] :
         {std::pair{CaptureSource::Region, ShortcutAction::CaptureRegion},
          std::pair{CaptureSource::ActiveWindow, ShortcutAction::CaptureActiveWindow},
          std::pair{CaptureSource::Screen, ShortcutAction::CaptureFullScreen}})
        if (auto hotkey = working.get(action))
            list.push_back({source, shortcuts::symbol_label(*hotkey)});
    return list;
}

// Takes plain values, so the rule stands apart from where they are read. Any one of the three
// reasons is enough, and the caller gets the same busy error for each: a session open while work
// is accepted and no recording is in hand is still refused.
std::expected<void, ipc::IpcError> admission(bool accepts_work, bool session_open,
                                             RecordingPhase phase) {
    if (!accepts_work || session_open || pimo_capture_core::recording::is_in_hand(phase))
        return std::unexpected(ipc::IpcError::busy());
    return {};
}

// The parts are read one after another with no lock held across them, so the answer can mix
// moments: a session may open between the reading of `recording` and that of `selection_open`.
CaptureLauncherState state(Application& app) {
    auto& app_state = shell::managed::of(app).get<shell::AppState>();
    auto working = working_chords(app);
    CaptureLauncherState answer;
    answer.tool = app_state.settings().get().capture_tool;
    answer.recording = recording_of_app(app);
    answer.selection_open = app_state.capture().active_session().has_value();
    answer.screen_capture_granted = app_state.platform()->screen_capture_granted();
    answer.shortcuts = collect_shortcuts(working);
    return answer;
}

std::expected<void, ipc::IpcError> select_tool(Application& app, tray::MenuRefresh& tray_menu,
                                               CaptureTool tool) {
    auto& store = shell::managed::of(app).get<shell::AppState>().settings();
    auto saved = store.update(settings::store::CaptureToolChoice{tool});
    // Scheduled before the result is looked at, so the tray menu is rebuilt after a failed save
    // too.
    tray_menu.schedule_rebuild();
    // Keeps the store's message but turns the error into an internal one, whatever kind it had.
    if (!saved)
        return std::unexpected(
            ipc::IpcError::internal(ipc::IpcError::from(saved.error()).message()));
    // Sent after a successful save. A failed emission is logged and the call still succeeds,
    // because the choice is already stored.
    if (auto emitted = ipc::emit(app, CaptureToolChanged{tool}); !emitted)
        log::warn(kTarget, "capture mode event failed: {}", emitted.error());
    return {};
}

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::capture;
    catalogue.serve(cmd::capture_launcher_state, [](Application& app) { return state(app); });
    catalogue.serve(cmd::set_capture_tool,
                    [](Application& app, shell::tasks::TaskRuntime& tasks,
                       CaptureTool tool) -> asio::awaitable<std::expected<void, ipc::IpcError>> {
                        // Saving is moved off the calling coroutine. `done` has two layers: the
                        // outer one tells whether the task ran, the inner one is the result of
                        // `select_tool`, handed on as it is.
                        auto done = co_await tasks.blocking("set capture tool", [&app, tool] {
                            return select_tool(app, *tray::refresh_of(app), tool);
                        });
                        if (!done)
                            co_return std::unexpected(ipc::IpcError::from(done.error()));
                        co_return std::move(*done);
                    });
    catalogue.serve(cmd::launch_capture,
                    [](Application& app, CaptureTool tool, CaptureSource source) {
                        return launcher::launch(app, tool, source);
                    });
    catalogue.serve(cmd::active_session,
                    [](shell::AppState& state) { return state.capture().active_session(); });
    using SessionId = pimo_capture_core::capture::SessionId;
    // Turns a framework result into the error type the pages receive. The handlers capture it by
    // value because they run after `serve` has returned.
    auto answer = [](pimo_framework::Result<void> done) -> std::expected<void, ipc::IpcError> {
        if (!done)
            return std::unexpected(ipc::IpcError::from(done.error()));
        return {};
    };
    catalogue.serve(cmd::overlay_rendered,
                    [answer](Application& app, ipc::CallingWindow window, SessionId session) {
                        return answer(capture::overlay_rendered(app, window.label, session));
                    });
    catalogue.serve(cmd::focus_overlay,
                    [answer](Application& app, ipc::CallingWindow window, SessionId session) {
                        return answer(capture::focus_overlay(app, window.label, session));
                    });
    // Closing touches the overlays, which live on the main thread; another session's id changes
    // nothing there.
    catalogue.serve(cmd::cancel_capture, [answer](Application& app, SessionId session) {
        // The answer tells whether the call on the main thread worked, not whether a session was
        // closed: the inner function returns nothing, so an id that matches no session still gives
        // success. Focus is yielded only when `close` reports true.
        return answer(app.run_on_main_thread([&app, session] {
            // The keyboard goes back to where the capture began.
            if (capture::close(app, session, capture::CloseReason::Cancelled))
                capture::platform::yield_focus(app, session.value);
        }));
    });
}

std::expected<void, ipc::IpcError> launch(pimo_framework::application::Application& app,
                                          launcher::CaptureTool tool,
                                          launcher::CaptureSource source) {
    auto& state = shell::managed::of(app).get<shell::AppState>();
    // A lambda, so that each call reads the shutdown, session and recording states afresh.
    auto admitted = [&] {
        return launcher::admission(shell::shutdown::accepts_work(app),
                                   state.capture().active_session().has_value(),
                                   launcher::recording_of_app(app).phase);
    };
    // This first refusal reaches the caller as the busy error.
    if (auto first = admitted(); !first)
        return first;
    const auto mode = launcher::mode_of(source);
    if (tool == launcher::CaptureTool::Screenshot) {
        capture::begin(app, mode);
        return {};
    }
    // The recorder checks again right before it takes the focus; a refusal now answers nothing.
    if (!admitted())
        return {};
    auto launchers = shell::managed::of(app).find<launcher::Launchers>();
    // Without a recorder to call, the request is logged at debug level and still answered as a
    // success.
    if (launchers && launchers->begin_recording_selection)
        launchers->begin_recording_selection(mode);
    else
        pimo_capture_core::log::debug("pimo_capture_lib::recording", "no recording selection yet");
    return {};
}

// The task holds `app` and `state` by reference, so both must outlive it. `token` names the native
// grab this start belongs to; each path in the task either passes it on with the session or
// cancels it.
void start_on_worker(pimo_framework::application::Application& app,
                     shell::tasks::TaskRuntime& tasks, shell::AppState& state, std::uint64_t token,
                     launcher::CaptureMode mode, bool exclude_own_windows) {
    namespace timeline = pimo_capture_core::capture::timeline;
    tasks.spawn_blocking("capture start", [&app, &state, token, mode, exclude_own_windows] {
        constexpr std::string_view kTarget = "pimo_capture_lib::capture";
        timeline::mark("worker");
        const auto& native = state.platform();
        // Held to the end of the task, so the checks below and the opening of the session form one
        // step for whoever takes the same lock. Without it, two starts could both pass the checks
        // before either had a session.
        std::lock_guard transition(state.capture_admission());
        // The recording may have begun, or the grab been replaced, while this task waited for a
        // worker or the lock. Either one drops the grab before a session exists.
        if (pimo_capture_core::recording::is_in_hand(state.recording().snapshot().phase) ||
            !native->capture_current(token)) {
            timeline::abandon();
            native->cancel_capture(token);
            return;
        }
        auto captured_at =
            pimo_capture_core::time::local_now(pimo_capture_core::time::SystemClock{});
        auto session = state.capture().begin(captured_at, mode, exclude_own_windows);
        if (session) {
            timeline::mark("session");
            // The session and its token go on together, and the grab stays uncancelled on this
            // path.
            capture::announce(app, std::move(*session), token);
            return;
        }
        // A failed start gives up its grab first, whatever the error. With `PermissionDenied`, for
        // example, the grab is cancelled, the own windows come back and onboarding is shown if its
        // hook is set; with `CaptureInProgress` the windows stay as they are and a debug line is
        // written.
        native->cancel_capture(token);
        using Kind = pimo_capture_core::Error::Kind;
        // No overlay follows this grab; a session in progress keeps its own windows hidden.
        if (session.error().kind() != Kind::CaptureInProgress)
            native->restore_own_windows();
        switch (session.error().kind()) {
            case Kind::PermissionDenied:
                if (const auto& present = capture::shell(app).hooks.present_onboarding)
                    present();
                break;
            case Kind::CaptureInProgress:
                pimo_capture_core::log::debug(kTarget, "capture ignored: session in progress");
                break;
            default:
                pimo_capture_core::log::error(kTarget, "capture failed: {}",
                                              session.error().display());
        }
    });
}

}  // namespace pimo_capture_lib::launcher
