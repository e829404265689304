/*
 * Takes the process from its entry to its exit code. The terminate handler goes in first, then
 * logging starts, the features attach their command bodies, and the context is built on a separate
 * thread before the application object exists. Set-up and the event handlers are registered on
 * that object ahead of the loop, because the loop is what calls them. When it ends, queued work is
 * cancelled and the managed states are dropped while the application is still alive, and only then
 * does the process exit.
 */
#include "app/src/shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "app/src/account/account.hpp"
#include "app/src/image_editor/feature.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/launcher/state.hpp"
#include "app/src/recent/feature.hpp"
#include "app/src/recording/recording.hpp"
#include "app/src/settings/commands.hpp"
#include "app/src/share/share.hpp"
#include "app/src/shared_links/shared_links.hpp"
#include "app/src/shell/app_menu.hpp"
#include "app/src/shell/context.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shortcuts/registry.hpp"
#include "app/src/update/update.hpp"
#include "app/src/video_editor/feature.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/logging.hpp"
#include "framework/src/paths.hpp"

namespace pimo_capture_lib::shell {

namespace log = pimo_capture_core::log;
namespace application = pimo_framework::application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::run";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// The exit code of a start that failed: the context, the menu or a fatal set-up step.
constexpr int kFailedStart = 101;

// Written once, by `run`, before anything else starts; null when no handler was installed.
std::terminate_handler previous_terminate = nullptr;

// Logs why the process ends, then lets the handler that was there end it.
void log_then_terminate() {
    // std::terminate can also be reached without an exception in flight, for example by destroying
    // a joinable std::thread; this text then stands.
    std::string why = "no exception";
    if (auto current = std::current_exception()) {
        // Rethrowing is how the exception's type is recovered from the pointer. The catch-all
        // below keeps anything from escaping the handler itself.
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& failure) {
            why = failure.what();
        } catch (...) {
            why = "an exception of unknown type";
        }
    }
    log::error(kTarget, "terminating: {}", why);
    if (previous_terminate)
        previous_terminate();
    // A terminate handler may not return, so this covers both a missing previous handler and one
    // that comes back.
    std::abort();
}

// The context is large: it is built on a thread of its own with an 8 MiB stack. A failure there
// ends the process with 101 before any window exists.
shell::context::Context build_context() {
    // Lives on the caller's stack and is filled by the new thread; the join below keeps this frame
    // in place until that thread is done.
    struct Job {
        std::optional<shell::context::Context> built;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create expects; the job travels through the void pointer instead.
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto& job = *static_cast<Job*>(data);
            try {
                job.built = shell::context::generated_context(shell::pages::embedded_assets(),
                                                              ipc::runtime_authority());
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "the application context could not be built: %s\n",
                             failure.what());
                // std::_Exit runs no destructors or exit handlers and need not flush streams, so
                // the message is pushed out first.
                std::fflush(stderr);
                std::_Exit(kFailedStart);
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        // pthread_create returns its error number rather than setting errno, hence strerror on
        // `started`.
        log::error(kTarget, "the context thread could not start: {}", std::strerror(started));
        std::abort();
    }
    pthread_join(thread, nullptr);
    // The optional is full here: a caught build failure has already ended the process, and the
    // join makes the other thread's write visible.
    return std::move(*job.built);
}

}  // namespace

void serve_features(ipc::Catalogue& commands) {
    settings::serve(commands);
    launcher::serve(commands);
    shortcuts::registry::serve(commands);
    recent::serve(commands);
    recording::serve(commands);
    image_editor::serve(commands);
    video_editor::serve(commands);
    account::serve(commands);
    shared_links::serve(commands);
    share::serve(commands);
    update::serve(commands);
}

namespace {

// Everything the loop needs lives here, so that it is torn down in order once the loop ends.
int run_application(int argc, char** argv) {
    // Neither a missing folder nor a log file that cannot be opened stops the start; both only
    // warn.
    if (auto folders = pimo_framework::paths::app_folders()) {
        if (auto started = pimo_framework::logging::start({.folder = folders->log}); !started)
            log::warn(kTarget, "no log file: {}", started.error());
    } else {
        log::warn(kTarget, "no log file: {}", folders.error());
    }
    pimo_capture_platform_linux::LinuxPlatform::forward_native_log();

    auto described = ipc::typed_description();
    // The bodies must be attached now, since the next statement moves the description into a
    // shared const object that set-up can only read.
    serve_features(described.commands);
    auto description = std::make_shared<const ipc::TypedDescription>(std::move(described));
    auto documents = std::make_shared<launch::documents::LaunchDocuments>();
    auto tasks = std::make_shared<shell::tasks::TaskRuntime>();
    auto context = build_context();

    application::Application app({.id = context.identifier,
                                  .name = context.product_name,
                                  .page_scheme = "pimo-app",
                                  .arguments = std::vector<std::string>(argv, argv + argc)});
    shell::managed::of(app).manage(tasks);
    shell::context::install(context, shell::pages::Source::embedded(*context.assets), app);
    (void)app.set_menu(shell::app_menu::build(context.product_name));
    app.on_menu_event(&shell::app_menu::on_event);
    app.on_second_launch(
        [](application::Application& app, const application::SecondLaunch& launch) {
            launch::second_instance(launch::actions_of(app), launch.arguments);
        });
    std::error_code unreadable;
    // The error_code overload does not throw. On failure the path is empty, and set-up then skips
    // the desktop integration.
    auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    app.set_setup(
        [inputs = shell::setup::Inputs{description, documents, tasks, program, context.version}](
            application::Application& app) { return shell::setup::setup(app, inputs); });
    // The event handler holds this by reference, so it has to stay in this frame for as long as
    // the loop runs.
    bool ready = false;
    app.on_run_event(
        [documents, &ready](application::Application& app, const application::RunEvent& event) {
            // Latches: once Ready has been seen, later events cannot clear it. It is updated
            // before the event is passed on.
            ready = ready || std::holds_alternative<application::run_event::Ready>(event);
            launch::run_event(app, *documents, launch::actions_of(app), event);
        });

    int code = app.run();
    // A launch handed to the running instance answers 0 without ever being ready.
    if (code != 0 && !ready) {
        // Only a failure before Ready is rewritten: code 1 without Ready becomes 101, while code 1
        // after Ready is returned as it is.
        log::error(kTarget, "failed to build {}", context.product_name);
        code = kFailedStart;
    }
    log::info(kTarget, "exiting with {}", code);
    // Blocking work still queued (a prune) must not outlive what it reaches.
    tasks->cancel_blocking();
    // Drops the states registered for `app` before the return destroys `app` itself.
    shell::managed::forget(app);
    return code;
}

}  // namespace

void run(int argc, char** argv) {
    previous_terminate = std::set_terminate(&log_then_terminate);
    // The work sits in its own function because std::exit does not unwind the stack: locals held
    // here would never be destroyed.
    int code = run_application(argc, argv);
    // Null flushes every open output stream, ahead of the exit handlers and static destructors
    // that std::exit runs.
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace pimo_capture_lib::shell
