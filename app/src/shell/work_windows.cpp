/*
 * Shows the application's work windows by request number. A presentation first reserves a request
 * with the native side, then schedules a main-thread step that finds or creates the window and
 * hands its native handle back with the same number. Windows are created hidden, so nothing
 * appears until that hand-over; Settings waits longer, until its page has loaded. Steps that find
 * the gate closed or the window missing cancel their request, while one whose request is no longer
 * pending just stops. Closing an editor goes through the leave handshake, which reaches the
 * windows by the callbacks of editor_shell.
 */
#include "app/src/shell/work_windows.hpp"

#include <optional>
#include <vector>

#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/window.hpp"

namespace pimo_capture_lib::shell::work_windows {

namespace log = pimo_capture_core::log;
using pimo_framework::window::Color;
using pimo_framework::window::Size;
using pimo_framework::window::Window;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::window_lifecycle";

pimo_capture_platform_linux::LinuxPlatform& native(const Application& app) {
    return *shell::platform::adapter(app);
}

// One row of the work windows' fixed settings, in logical points.
struct Spec {
    std::string_view label;
    // Empty for Settings, whose page and query come from the caller; options_of falls back to this
    // value only when it is given no page.
    std::string_view page;
    std::string_view title;
    Size size;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool resizable;
    bool maximizable;
    // Read only by build() for windows it creates itself. Settings gets its title bar in
    // create_settings_window without a look at this flag, so switching it off in that row changes
    // nothing.
    bool toolbar_title_bar;
    bool centered;
};

// The video editor's row is its feature's to build.
constexpr Spec kSpecs[] = {
    {"main",
     "main.html",
     "Pimo Capture",
     {420, 440},
     Size{420, 440},
     Size{420, 440},
     false,
     false,
     true,
     true},
    {"settings",
     "",
     "Pimo Capture Settings",
     {800, 580},
     Size{720, 460},
     std::nullopt,
     true,
     false,
     true,
     true},
    {"onboarding",
     "onboarding.html",
     "Pimo Capture",
     {440, 410},
     std::nullopt,
     std::nullopt,
     false,
     false,
     false,
     true},
    {"share",
     "share.html",
     "Share",
     {420, 460},
     std::nullopt,
     std::nullopt,
     false,
     false,
     false,
     true},
    {"image-editor",
     "image-editor.html",
     "Image Editor \u2013 Pimo Capture",
     {1080, 720},
     Size{760, 520},
     std::nullopt,
     true,
     true,
     true,
     false},
};

const Spec* spec_of(std::string_view label) {
    for (const auto& spec : kSpecs)
        if (spec.label == label)
            return &spec;
    return nullptr;
}

// A non-empty page wins over the row's own. The window starts hidden and without focus because
// present_work is what brings it up, under a request that already carries the foreground choice.
pimo_framework::window::Options options_of(const Spec& spec, std::string page) {
    return {
        .label = std::string(spec.label),
        .url = page.empty() ? std::string(spec.page) : std::move(page),
        .title = std::string(spec.title),
        .size = spec.size,
        .min_size = spec.min_size,
        .max_size = spec.max_size,
        .centered = spec.centered,
        .resizable = spec.resizable,
        .maximizable = spec.maximizable,
        .visible = false,
        .focused = false,
        .web_view_focused = false,
    };
}

// The page's own background colour, shown before the page has painted.
void set_page_background(Window& window, Color colour) {
    window.set_background(colour);
    window.set_web_view_background(colour);
}

void set_window_background(Window& window, bool dark) {
    set_page_background(window, dark ? Color::rgb(28, 30, 33) : Color::rgb(247, 247, 248));
}

bool exists(const Application& app, std::string_view label) {
    for (const auto& open : app.window_labels())
        if (open == label)
            return true;
    return false;
}

// Step 5 of the builder: the native window under `request`.
void show(Application& app, Window& window, std::uint64_t request, std::string_view failure_text) {
    GtkWindow* native_window = window.native_handle();
    if (!native_window) {
        native(app).cancel_work(request);
        log::error(kTarget, "{}: the window has no native view", failure_text);
        return;
    }
    native(app).present_work(native_window, request);
}

void on_window_event(Application& app, Window& window, const pimo_framework::window::Event& event,
                     const std::function<void()>& on_destroyed) {
    // Other events are ignored. The handshake forgets the image editor before the callback runs,
    // so a callback that consults the handshake finds the window already forgotten.
    if (std::holds_alternative<pimo_framework::window::event::Destroyed>(event)) {
        if (window.label() == shell::editor_lifecycle::kImageEditor)
            if (auto* lifecycle = editors(app))
                lifecycle->forget_window(shell::editor_lifecycle::kImageEditor);
        if (on_destroyed)
            on_destroyed();
    }
}

// The builder step of every label, on the main thread.
void build(Application& app, const std::string& label, std::uint64_t request,
           const std::string& page, std::function<void()> on_destroyed) {
    // Tested again because quitting may begin between present() and this step. By now a request is
    // reserved, so it has to be cancelled, whereas present() can simply return.
    if (!shell::shutdown::accepts_work(app)) {
        native(app).cancel_work(request);
        return;
    }
    if (!native(app).work_pending(request))
        return;
    // An open window is only shown again: the page and on_destroyed of this call have no effect on
    // it.
    Window* window = app.window(label);
    if (!window) {
        const Spec* spec = spec_of(label);
        // Starts as a failure so that a label without a row reaches the common error path:
        // video-editor ends in the log as "work window failed: no work window video-editor".
        pimo_framework::Result<Window*> made = pimo_framework::fail("no work window " + label);
        if (label == "settings") {
            made = create_settings_window(app, page, request);
            if (made)
                return;  // its page-load handler presents it
        } else if (spec) {
            made = app.create_window(options_of(*spec, {}));
        }
        if (!made) {
            native(app).cancel_work(request);
            log::error(kTarget, "work window failed: {}", made.error());
            return;
        }
        window = *made;
        paint_background(*window);
        // spec cannot be null here: Settings has returned above, and for other labels a window is
        // made only from a row.
        if (spec->toolbar_title_bar && window->native_handle())
            native(app).install_toolbar_title_bar(window->native_handle());
        // Attached at creation alone, so showing the same window ten times still leaves one
        // handler. The condition is evaluated before on_destroyed is moved into the closure.
        if (label == shell::editor_lifecycle::kImageEditor || on_destroyed)
            window->on_event([&app, on_destroyed = std::move(on_destroyed)](
                                 Window& w, const pimo_framework::window::Event& event) {
                on_window_event(app, w, event, on_destroyed);
            });
    }
    show(app, *window, request, "work window failed");
}

// Schedules `step` on the main thread; a failure cancels `request`.
void schedule(Application& app, std::uint64_t request, std::function<void()> step) {
    // Once accepted, the step is responsible for seeing the request presented or cancelled; only a
    // refusal is settled here.
    auto scheduled = app.run_on_main_thread(std::move(step));
    if (!scheduled) {
        native(app).cancel_work(request);
        log::error(kTarget, "window presentation could not be scheduled: {}", scheduled.error());
    }
}

}  // namespace

void paint_background(Window& window) {
    // The editor's canvas is dark in both appearances; the other pages follow the system's.
    if (window.label() == shell::editor_lifecycle::kImageEditor) {
        // Returns before the subscription below, so a change of system appearance cannot recolour
        // the editor's canvas.
        set_page_background(window, Color::rgb(14, 15, 17));
        return;
    }
    set_window_background(window, window.appearance() == pimo_framework::window::Appearance::Dark);
    window.on_event([](Window& w, const pimo_framework::window::Event& event) {
        if (auto* theme = std::get_if<pimo_framework::window::event::ThemeChanged>(&event))
            set_window_background(w, theme->appearance == pimo_framework::window::Appearance::Dark);
    });
}

// The request is reserved before the other windows are told to close, and the window itself is
// left to the scheduled step. A background presentation closes nothing. The label is copied into
// the step because the caller's string_view may be gone when it runs.
void present(Application& app, std::string_view label, bool foreground, std::string page,
             std::function<void()> on_destroyed) {
    if (!shell::shutdown::accepts_work(app))
        return;
    auto request = native(app).begin_work(label, foreground);
    if (foreground)
        close_others(app, label);
    schedule(app, request,
             [&app, label = std::string(label), request, page = std::move(page),
              on_destroyed = std::move(on_destroyed)]() mutable {
                 build(app, label, request, page, std::move(on_destroyed));
             });
}

void present_loaded(Application& app, std::string label, std::uint64_t request) {
    schedule(app, request, [&app, label = std::move(label), request] {
        if (!shell::shutdown::accepts_work(app)) {
            native(app).cancel_work(request);
            return;
        }
        if (!native(app).work_pending(request))
            return;
        // The window may have been closed between the end of the load and this step; its request
        // is then cancelled.
        if (Window* window = app.window(label))
            show(app, *window, request, "work window failed");
        else
            native(app).cancel_work(request);
    });
}

void present_existing(Application& app, std::string_view label) {
    auto request = native(app).begin_work(label, true);
    schedule(app, request, [&app, label = std::string(label), request] {
        Window* window = app.window(label);
        if (!window || !window->native_handle()) {
            native(app).cancel_work(request);
            log::error(kTarget, "presenting the window failed: no window {}", label);
            return;
        }
        native(app).present_work(window->native_handle(), request);
    });
}

void reopen(Application& app) {
    if (!shell::shutdown::accepts_work(app))
        return;
    auto scheduled = app.run_on_main_thread([&app] {
        if (!native(app).reopen_work())
            present(app, "main", true);
    });
    if (!scheduled)
        log::error(kTarget, "reopen failed: {}", scheduled.error());
}

void close_others(Application& app, std::string_view keep) {
    for (auto label : kLabels) {
        if (label == keep || !exists(app, label))
            continue;
        if (label == shell::editor_lifecycle::kImageEditor ||
            label == shell::editor_lifecycle::kVideoEditor) {
            // A request to leave is not a close: the editor may still be open when this loop ends.
            // Before the handshake is managed, an editor is left alone.
            if (auto* lifecycle = editors(app))
                lifecycle->request_leave(label);
            continue;
        }
        // Looks the window up again by name inside the step, as it may disappear while the step
        // waits; the label is copied because the closure can outlive this call.
        auto delivered = app.run_on_main_thread([&app, label = std::string(label)] {
            if (Window* window = app.window(label))
                window->close();
        });
        if (!delivered)
            log::error(kTarget, "closing a work window failed: {}", delivered.error());
    }
}

// The callbacks hold the application by reference, so the returned shell must not outlive it.
// Errors from the framework and from ipc are reduced to their message text, the form the handshake
// takes.
shell::editor_lifecycle::EditorShell editor_shell(Application& app) {
    return {
        .window_exists = [&app](std::string_view label) { return exists(app, label); },
        .present_existing = [&app](std::string_view label) { present_existing(app, label); },
        .close_others = [&app](std::string_view label) { close_others(app, label); },
        .emit_requested = [&app](std::string_view label,
                                 const shell::editor_lifecycle::EditorLeaveRequested& request)
            -> std::expected<void, std::string> {
            auto sent = ipc::emit_to(app, label, request);
            if (!sent)
                return std::unexpected(sent.error().message);
            return {};
        },
        .emit_cancelled =
            [&app] { (void)ipc::emit(app, shell::editor_lifecycle::EditorLeaveCancelled{}); },
        .destroy_window = [&app](std::string_view label) -> std::expected<void, std::string> {
            // Destroyed at once: a close would reach the page's close guard again.
            auto handed = app.run_on_main_thread([&app, label = std::string(label)] {
                if (Window* window = app.window(label))
                    window->destroy();
            });
            if (!handed)
                return std::unexpected(handed.error().message);
            return {};
        },
        .accepts_work = [&app] { return shell::shutdown::accepts_work(app); },
        .begin_quit = [&app] { shell::shutdown::gate(app).begin(); },
        .cancel_quit = [&app] { shell::shutdown::gate(app).cancel(); },
        .admit = {},
    };
}

// Works in a fixed order: reserve, close the others, then look for the feature's step. The other
// windows are therefore told to go even when the admission then fails and the request is
// cancelled.
void admit_video(Application& app, const std::filesystem::path& path) {
    auto request = native(app).begin_work(shell::editor_lifecycle::kVideoEditor, true);
    close_others(app, shell::editor_lifecycle::kVideoEditor);
    auto admission = shell::managed::of(app).find<VideoAdmission>();
    if (!admission || !admission->on_main) {
        native(app).cancel_work(request);
        log::error(kTarget, "editor admission failed: {}", "the video editor is not available");
        return;
    }
    // The closure shares ownership of the admission, keeping it alive until the step has run. From
    // here on_main is responsible for the request.
    auto handed = app.run_on_main_thread(
        [&app, admission, path, request] { admission->on_main(app, path, request); });
    if (!handed) {
        native(app).cancel_work(request);
        log::error(kTarget, "editor admission failed: {}", handed.error());
    }
}

// The pointer does not own the handshake; it is valid only while the managed store keeps it.
shell::editor_lifecycle::EditorLifecycle* editors(const Application& app) {
    return shell::managed::of(app).find<shell::editor_lifecycle::EditorLifecycle>().get();
}

pimo_framework::Result<pimo_framework::window::Window*> create_settings_window(
    Application& app, const std::string& page, std::uint64_t request) {
    using pimo_framework::window::Window;
    auto made = app.create_window(options_of(*spec_of("settings"), page));
    if (!made)
        return made;
    Window* window = *made;
    if (window->native_handle())
        native(app).install_toolbar_title_bar(window->native_handle());
    paint_background(*window);
    // The handler keeps the number of the request that created the window. Later presentations of
    // an open Settings window go through build() with numbers of their own.
    window->on_event([&app, request](Window&, const pimo_framework::window::Event& event) {
        if (auto* load = std::get_if<pimo_framework::window::event::PageLoad>(&event)) {
            // Every finished load asks; after the first presentation the request is no longer
            // pending and nothing happens.
            if (load->phase == pimo_framework::window::LoadPhase::Finished)
                present_loaded(app, "settings", request);
        }
    });
    return window;
}

}  // namespace pimo_capture_lib::shell::work_windows
