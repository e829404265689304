/*
 * Carries an application from its registration on the session bus to its exit code. `start`
 * registers the id: if an instance already runs, the command line is handed to it and `run`
 * returns 0. Otherwise `start` creates the Runtime, replays what was registered earlier, reports
 * opened files, calls the set-up, and then sends Ready and the links. `run` turns the main loop
 * until `request_exit` stores a code and quits it. GLib callbacks and closures from other threads
 * work on the shared `State`, the latter through the funnel, which brings them to the main thread.
 */
#include "framework/src/application.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtk/gtk.h>

#include "core/src/log.hpp"
#include "framework/src/app_menu.hpp"
#include "framework/src/launch.hpp"
#include "framework/src/runtime.hpp"

namespace pimo_framework::application {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::application";
// The running instance adds an action of this name in `start`, and a later launch activates it in
// `hand_over`.
constexpr const char* kSecondLaunch = "second-launch";

// The object path GLib gives an application id: "/app/pimo/capture".
std::string object_path(std::string_view id) {
    // D-Bus allows only letters, digits and underscores between the slashes, so "app.my-tool"
    // becomes "/app/my_tool". `hand_over` depends on this being the path GApplication exports its
    // actions under.
    std::string path = "/";
    for (char c : id)
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

// The launch path's handlers run inside GLib's callbacks, which no exception may unwind: one
// that throws is logged, and the others still run.
template <typename Call>
void guarded(std::string_view what, Call&& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        log::error(kTarget, "{} failed: {}", what, failure.what());
    } catch (...) {
        log::error(kTarget, "{} failed", what);
    }
}

}  // namespace

// Signal handlers and queued closures hold a raw pointer to this object, so it must keep its
// address for as long as they can run.
struct Application::State {
    Application* owner = nullptr;
    Options options;
    // Where the program was started from: after an update swaps its folder, that path holds the
    // new program while /proc/self/exe still names the old one.
    std::string program = "/proc/self/exe";
    std::shared_ptr<main_thread::Funnel> funnel;
    GtkApplication* gtk = nullptr;
    std::shared_ptr<Runtime> runtime;
    // Null until `run` creates it, so also during the set-up.
    GMainLoop* loop = nullptr;
    // Set once an exit has been asked for and not prevented.
    std::optional<int> exit_code;
    // The command line without the files and links that `launch::sort` took out; the program's own
    // path stays first.
    std::vector<std::string> arguments;

    std::function<std::expected<void, std::string>(Application&)> setup;
    std::vector<std::function<void(Application&, const RunEvent&)>> run_handlers;
    std::vector<std::function<void(Application&, const SecondLaunch&)>> launch_handlers;
    std::vector<std::function<void(Application&, const std::string&)>> link_handlers;
    std::vector<std::function<void(Application&, const std::string&)>> menu_handlers;
    // A menu set before the Runtime exists; `start` installs it.
    std::optional<menu_model::Menu> pending_menu;
    std::unique_ptr<app_menu::AppMenu> menu;

    // What the set-up asks for before the runtime exists (it needs GTK).
    acl::Capabilities capabilities;
    std::vector<std::function<void(Runtime&)>> registrations;

    // Runs the step at once when the Runtime exists, as it does during the set-up; otherwise keeps
    // it for `start`, which replays the steps in the order they came.
    void registration(std::function<void(Runtime&)> step) {
        if (runtime)
            step(*runtime);
        else
            registrations.push_back(std::move(step));
    }

    void dispatch(const RunEvent& event) {
        // The loop runs over a copy because a handler may register another one, which could move
        // the vector's storage. A handler added that way first hears the next event.
        auto handlers = run_handlers;
        for (auto& handler : handlers)
            guarded("a run event's handler", [&] { handler(*owner, event); });
    }

    void links(const std::vector<std::string>& urls) {
        if (urls.empty())
            return;
        // Stays empty if `links_json` throws. Links that are not UTF-8 are left out of the JSON,
        // so even a filled list can end as "[]"; in both cases no handler is called.
        std::string json;
        guarded("reading the links", [&] { json = launch::links_json(urls); });
        if (json.empty() || json == "[]")
            return;
        auto handlers = link_handlers;
        for (auto& handler : handlers)
            guarded("a link handler", [&] { handler(*owner, json); });
    }

    // Takes the ids of activated menu entries as well as those given to `raise_menu_event`. The
    // default menu's two ids are answered here and do not reach the handlers.
    void menu_event(const std::string& id) {
        if (id == app_menu::kQuit) {
            request_exit(0);
            return;
        }
        if (id == app_menu::kCloseWindow) {
            GtkWindow* active = gtk_application_get_active_window(gtk);
            // The active GTK window is looked up among the Runtime's windows; if it is not one of
            // them, nothing is closed.
            for (auto* each : runtime ? runtime->windows() : std::vector<window::Window*>{}) {
                if (each->native_handle() == active) {
                    each->close();
                    break;
                }
            }
            return;
        }
        auto handlers = menu_handlers;
        for (auto& handler : handlers)
            handler(*owner, id);
    }

    Result<void> install_menu(const menu_model::Menu& model) {
        // Made at first use, since it needs the GtkApplication, and then kept, because it knows
        // which actions to remove when the menu is replaced.
        if (!menu)
            menu = std::make_unique<app_menu::AppMenu>(gtk);
        return menu->install(model, [this](const std::string& id) { menu_event(id); });
    }

    void request_exit(std::optional<int> code) {
        // Handlers receive the event as const, so they refuse the exit through this shared flag.
        auto prevented = std::make_shared<bool>(false);
        dispatch(run_event::ExitRequested{code, prevented});
        if (*prevented)
            return;
        // An exit without a code, as after the last window closes, ends with 0. Without a loop the
        // code alone is stored, and `run` then skips the loop.
        exit_code = code.value_or(0);
        if (loop)
            g_main_loop_quit(loop);
    }

    // `folder` is the working folder of the process that was launched, which may differ from this
    // one's. Files are reported first, then links, then the launch itself.
    void second_launch(std::vector<std::string> argv, std::filesystem::path folder) {
        auto sorted = launch::sort(argv, options.id, folder);
        if (!sorted.files.empty())
            dispatch(run_event::Opened{sorted.files});
        links(sorted.links);
        // A launch that only opened files or links has nothing more to say.
        if (sorted.arguments.size() <= 1 && (!sorted.files.empty() || !sorted.links.empty()))
            return;
        // A bare second launch, with just the program's path, also gets here, since it names
        // neither file nor link.
        auto handlers = launch_handlers;
        for (auto& handler : handlers)
            guarded("a second launch's handler", [&] {
                handler(*owner, {sorted.arguments, folder});
            });
    }

    static void second_launch_activated(GSimpleAction*, GVariant* parameter, gpointer self) {
        GVariant* argv = nullptr;
        GVariant* folder = nullptr;
        g_variant_get(parameter, "(@aay@ay)", &argv, &folder);
        gsize count = 0;
        const char** texts = g_variant_get_bytestring_array(argv, &count);
        // `texts` is an array of pointers into `argv`: the strings are copied before `argv` is
        // released, and only the array itself is freed.
        std::vector<std::string> arguments(texts, texts + count);
        g_free(texts);
        std::filesystem::path working_folder = g_variant_get_bytestring(folder);
        g_variant_unref(argv);
        g_variant_unref(folder);
        guarded("a second launch", [&] {
            static_cast<State*>(self)->second_launch(std::move(arguments), working_folder);
        });
    }

    // `run` turns a plain main loop instead of calling g_application_run, which would activate the
    // application at its own launch as well.
    static void activated(GApplication*, gpointer self) {
        static_cast<State*>(self)->dispatch(run_event::Reopen{});
    }

    static void opened(GApplication*, GFile** files, int count, const char*, gpointer self) {
        guarded("opening files", [&] {
            run_event::Opened event;
            for (int i = 0; i < count; ++i) {
                // A file without a local path gives null and is skipped; if none is left, no event
                // goes out.
                if (char* path = g_file_get_path(files[i])) {
                    event.paths.emplace_back(path);
                    g_free(path);
                }
            }
            if (!event.paths.empty())
                static_cast<State*>(self)->dispatch(event);
        });
    }

    // Hands this launch's command line and working folder to the running instance.
    Result<void> hand_over() {
        GVariantBuilder argv;
        // Arguments and folder travel as byte strings, because D-Bus strings must be UTF-8 and
        // paths need not be.
        g_variant_builder_init(&argv, G_VARIANT_TYPE("aay"));
        for (const auto& argument : options.arguments)
            g_variant_builder_add(&argv, "@ay", g_variant_new_bytestring(argument.c_str()));
        char* folder = g_get_current_dir();
        GVariant* launch = g_variant_new("(@aay@ay)", g_variant_builder_end(&argv),
                                         g_variant_new_bytestring(folder));
        g_free(folder);
        GVariantBuilder parameters;
        // The Activate method takes its parameter as a list of variants, here with the whole
        // launch as its one element.
        g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&parameters, "v", launch);
        GError* error = nullptr;
        // Waits up to 10 seconds for the reply, since this process ends afterwards: a launch that
        // was not taken then becomes an error of `start` instead of vanishing.
        GVariant* reply = g_dbus_connection_call_sync(
            g_application_get_dbus_connection(G_APPLICATION(gtk)), options.id.c_str(),
            object_path(options.id).c_str(), "org.gtk.Actions", "Activate",
            g_variant_new("(sav@a{sv})", kSecondLaunch, &parameters,
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        if (!reply) {
            auto message =
                fmt::format("the running instance did not take the launch: {}", error->message);
            g_error_free(error);
            return fail(message);
        }
        g_variant_unref(reply);
        return {};
    }

    // Replaces the process with a new start of the program and does not return. It may run on
    // another thread when the funnel refuses the closure.
    [[noreturn]] void exec_self() {
        log::info(kTarget, "restarting");
        // The new start must find the name free to become the running instance again.
        if (GDBusConnection* bus =
                gtk ? g_application_get_dbus_connection(G_APPLICATION(gtk)) : nullptr) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", options.id.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, nullptr);
            // Without a reply the restart goes on all the same.
            if (reply)
                g_variant_unref(reply);
        }
        std::vector<std::string> argv = options.arguments;
        // The file executed is `program`, but the first argument stays as this launch received it;
        // only an empty list gets `program` in its place.
        if (argv.empty())
            argv.push_back(program);
        std::vector<char*> pointers;
        for (auto& each : argv)
            pointers.push_back(each.data());
        // execv takes a null-terminated array; its pointers lead into `argv`, which stays alive
        // until the call.
        pointers.push_back(nullptr);
        // Buffered output would be lost when execv replaces the process image.
        std::fflush(nullptr);
        execv(program.c_str(), pointers.data());
        log::error(kTarget, "restart failed: {}", std::strerror(errno));
        std::fflush(nullptr);
        // Reached only when execv fails. _Exit ends the process without running destructors or
        // exit handlers.
        std::_Exit(1);
    }
};

Application::Application(Options options) : state_(std::make_unique<State>()) {
    state_->owner = this;
    state_->options = std::move(options);
    std::error_code unreadable;
    // The link is resolved now, while it still gives the path the program was started from; if it
    // cannot be read, the default stays.
    if (auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable); !unreadable)
        state_->program = program.string();
    state_->funnel = std::make_shared<main_thread::Funnel>(g_main_context_default());
}

Application::~Application() {
    // The funnel closes first, so that no closure from another thread is taken while the state is
    // dismantled. The menu goes before the GtkApplication because its removal still calls into it.
    state_->funnel->close();
    state_->menu.reset();
    state_->runtime.reset();
    if (state_->loop)
        g_main_loop_unref(state_->loop);
    if (state_->gtk)
        g_object_unref(state_->gtk);
}

void Application::set_setup(std::function<std::expected<void, std::string>(Application&)> setup) {
    state_->setup = std::move(setup);
}

void Application::on_run_event(std::function<void(Application&, const RunEvent&)> handler) {
    state_->run_handlers.push_back(std::move(handler));
}

void Application::on_second_launch(std::function<void(Application&, const SecondLaunch&)> handler) {
    state_->launch_handlers.push_back(std::move(handler));
}

void Application::on_links(std::function<void(Application&, const std::string&)> handler) {
    state_->link_handlers.push_back(std::move(handler));
}

// Before the Runtime exists the menu is only stored, a later one replacing it, and success is
// returned; an accelerator or id it cannot use then makes `start` fail. Afterwards the result
// comes back at once.
Result<void> Application::set_menu(menu_model::Menu menu) {
    if (!state_->runtime) {
        state_->pending_menu = std::move(menu);
        return {};
    }
    return state_->install_menu(menu);
}

void Application::on_menu_event(std::function<void(Application&, const std::string&)> handler) {
    state_->menu_handlers.push_back(std::move(handler));
}

void Application::raise_menu_event(const std::string& id) {
    state_->menu_event(id);
}

// Returns true when this process is the instance to run, false when a running instance took the
// launch, and an error when neither worked.
Result<bool> Application::start() {
    auto& state = *state_;
    // Returns false without a display, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open the display");
    g_set_application_name(state.options.name.c_str());
    auto flags = G_APPLICATION_HANDLES_OPEN;
    // A non-unique application claims no bus name, so it never finds itself remote and hands
    // nothing over.
    if (!state.options.single_instance)
        flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    state.gtk = gtk_application_new(state.options.id.c_str(), flags);
    // Known to the desktop's session manager, which asks it (`query-end`) before the session ends;
    // GTK reads this only while the application registers.
    g_object_set(state.gtk, "register-session", TRUE, nullptr);
    // The type must match the tuple `hand_over` builds: a list of byte strings, then one byte
    // string. Action and signals are in place before registration, because other processes can
    // call as soon as the name is taken.
    GSimpleAction* launch = g_simple_action_new(kSecondLaunch, G_VARIANT_TYPE("(aayay)"));
    g_signal_connect(launch, "activate", G_CALLBACK(&State::second_launch_activated), &state);
    g_action_map_add_action(G_ACTION_MAP(state.gtk), G_ACTION(launch));
    g_object_unref(launch);
    g_signal_connect(state.gtk, "activate", G_CALLBACK(&State::activated), &state);
    g_signal_connect(state.gtk, "open", G_CALLBACK(&State::opened), &state);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(state.gtk), nullptr, &error)) {
        auto message = fmt::format("could not register the application: {}", error->message);
        g_error_free(error);
        return fail(message);
    }
    if (g_application_get_is_remote(G_APPLICATION(state.gtk))) {
        auto handed = state.hand_over();
        if (!handed)
            return std::unexpected(handed.error());
        return false;
    }
    if (state.options.single_instance &&
        !g_application_get_dbus_connection(G_APPLICATION(state.gtk)))
        log::info(kTarget, "no session bus: this launch runs as its own instance");

    state.runtime = std::make_shared<Runtime>(
        RuntimeOptions{state.options.page_scheme, state.gtk, state.funnel,
                       state.options.ephemeral_storage, state.options.id});
    // The grants are copied, and from here on `capabilities` returns the Runtime's own set. A
    // reference obtained before `start` still points to the old one.
    state.runtime->capabilities() = state.capabilities;
    for (auto& step : state.registrations)
        step(*state.runtime);
    state.registrations.clear();
    // Closing the last window asks for an exit like any other, so a handler can prevent it and
    // keep the application running.
    state.runtime->on_last_window_closed([&state] { state.request_exit(std::nullopt); });
    if (state.pending_menu) {
        auto installed = state.install_menu(*state.pending_menu);
        state.pending_menu.reset();
        if (!installed)
            return fail(fmt::format("the application menu did not build: {}", installed.error()));
    }

    auto sorted = launch::sort(state.options.arguments, state.options.id, std::nullopt);
    state.arguments = sorted.arguments;
    // Files are reported before the set-up, so only run event handlers registered before `start`
    // hear of them. The links wait until after Ready and also reach handlers the set-up adds.
    if (!sorted.files.empty())
        state.dispatch(run_event::Opened{sorted.files});
    if (state.setup) {
        auto done = state.setup(*this);
        if (!done) {
            log::error(kTarget, "set-up failed: {}", done.error());
            return fail(done.error());
        }
    }
    state.dispatch(run_event::Ready{});
    state.links(sorted.links);
    return true;
}

int Application::run() {
    auto started = start();
    if (!started) {
        log::error(kTarget, "the application did not start: {}", started.error());
        return 1;
    }
    if (!*started)
        return 0;
    state_->loop = g_main_loop_new(nullptr, FALSE);
    // An exit accepted during `start` had no loop to quit, so the loop must not be entered now.
    if (!state_->exit_code)
        g_main_loop_run(state_->loop);
    // Closures from other threads are refused from here on, before the windows they might use are
    // destroyed.
    state_->funnel->close();
    state_->runtime->destroy_all();
    return state_->exit_code.value_or(0);
}

std::optional<int> Application::exit_code() const {
    return state_->exit_code;
}

// Fetch this anew after the start instead of keeping the reference, as the set it leads to
// changes.
acl::Capabilities& Application::capabilities() {
    return state_->runtime ? state_->runtime->capabilities() : state_->capabilities;
}

// `name` and `handler` are moved into the stored step and copied from there into the Runtime when
// it runs.
void Application::register_command(std::string name, commands::Handler handler,
                                   std::size_t arguments_limit) {
    state_->registration(
        [name = std::move(name), handler = std::move(handler), arguments_limit](Runtime& runtime) {
            runtime.register_command(name, handler, arguments_limit);
        });
}

void Application::allow_page_event(std::string event, commands::PayloadCheck check) {
    state_->registration([event = std::move(event), check = std::move(check)](Runtime& runtime) {
        runtime.allow_page_event(event, check);
    });
}

void Application::register_scheme(std::string scheme, scheme::Handler handler) {
    state_->registration([scheme = std::move(scheme), handler = std::move(handler)](
                             Runtime& runtime) { runtime.register_scheme(scheme, handler); });
}

void Application::set_assets(scheme::AssetResolver resolver) {
    state_->registration(
        [resolver = std::move(resolver)](Runtime& runtime) { runtime.set_assets(resolver); });
}

bool Application::is_main_thread() const {
    return state_->funnel->is_main_thread();
}

Result<void> Application::run_on_main_thread(std::function<void()> closure) {
    return state_->funnel->run(std::move(closure));
}

// `request_exit` uses the state without a lock, so the call goes through the funnel to the main
// thread. Handlers may still prevent the exit.
void Application::exit(int code) {
    auto* state = state_.get();
    (void)state->funnel->run([state, code] { state->request_exit(code); });
}

void Application::restart() {
    auto* state = state_.get();
    if (is_main_thread())
        state->exec_self();
    // If the funnel takes no more closures, the restart happens on the calling thread.
    if (!state->funnel->run([state] { state->exec_self(); }))
        state->exec_self();
    // The caller must not go on as if nothing had happened, so it sleeps until execv replaces the
    // process and all its threads.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Fails before the Runtime exists; unlike registrations, an event is not kept for later.
Result<void> Application::emit(std::string event, std::string payload_json) {
    if (!state_->runtime)
        return fail("the application has not started");
    return state_->runtime->emit(std::move(event), std::move(payload_json), std::nullopt);
}

Result<void> Application::emit_to(std::string label, std::string event, std::string payload_json) {
    if (!state_->runtime)
        return fail("the application has not started");
    return state_->runtime->emit(std::move(event), std::move(payload_json), std::move(label));
}

std::vector<std::string> Application::window_labels() const {
    return state_->runtime ? state_->runtime->labels() : std::vector<std::string>{};
}

// Works from the set-up onwards, when the Runtime exists; an earlier request is refused, not
// queued.
Result<window::Window*> Application::create_window(window::Options options) {
    if (!state_->runtime)
        return fail("the application has not started");
    return state_->runtime->create_window(std::move(options));
}

// Null before the Runtime exists.
window::Window* Application::window(std::string_view label) const {
    return state_->runtime ? state_->runtime->find(label) : nullptr;
}

std::vector<window::Window*> Application::windows() const {
    return state_->runtime ? state_->runtime->windows() : std::vector<window::Window*>{};
}

// Light stands in until the Runtime and its monitor exist.
window::Appearance Application::appearance() const {
    return state_->runtime ? state_->runtime->appearance().current() : window::Appearance::Light;
}

// Empty until `start` has sorted the command line; `options` keeps the unsorted one.
const std::vector<std::string>& Application::arguments() const {
    return state_->arguments;
}

const Options& Application::options() const {
    return state_->options;
}

GtkApplication* Application::native_handle() const {
    return state_->gtk;
}

}  // namespace pimo_framework::application
