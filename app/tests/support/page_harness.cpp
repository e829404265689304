/*
 * Runs the application's pages in WebKit views and lets a test look inside them. The constructor
 * builds an application from the embedded assets, adds what the options ask for and starts it;
 * opening a window then injects a probe that collects script errors and policy violations. The
 * remaining methods question a window by running script in it or by turning the main loop until
 * something holds. Requests to the private scheme are gathered in a list that a mutex guards.
 */
#include "app/tests/support/page_harness.hpp"

#include <cairo.h>
#include <webkit2/webkit2.h>

#include "framework/tests/support/gui_session.hpp"

namespace pimo_capture_lib::testing {

namespace framework = pimo_framework;
using nlohmann::json;

namespace {

// Runs before the page's own scripts, in the page's world.
constexpr const char* kProbe = R"JS(
(() => {
  const report = { errors: [], violations: [] };
  Object.defineProperty(window, "__pimoTestReport", { value: report });
  const consoleError = console.error.bind(console);
  console.error = (...args) => { report.errors.push("console: " + args.map(String).join(" ")); consoleError(...args); };
  window.addEventListener("error", (e) => report.errors.push("uncaught: " + e.message), true);
  window.addEventListener("unhandledrejection", (e) => report.errors.push("rejection: " + String(e.reason)));
  document.addEventListener("securitypolicyviolation", (e) =>
    report.violations.push(e.violatedDirective + " " + e.blockedURI));
})();
)JS";

// A 1×1 PNG the private scheme answers with.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

PageHarness::PageHarness(HarnessOptions options)
    : context_(shell::context::generated_context(shell::pages::embedded_assets(),
                                                 std::move(options.authority))) {
    application_ = std::make_unique<framework::application::Application>(
        framework::application::Options{.id = context_.identifier,
                                        .name = context_.product_name,
                                        .page_scheme = "pimo-app",
                                        .arguments = {"pages-test"},
                                        .single_instance = false,
                                        .ephemeral_storage = true});
    shell::context::install(context_, shell::pages::Source::embedded(*context_.assets),
                            *application_);
    if (options.test_pages) {
        auto store = shell::pages::resolver(shell::pages::Source::embedded(*context_.assets),
                                            context_.security_policy);
        // Test pages get the same security policy as the embedded ones, so the probe reports
        // violations on both by the same rules.
        auto tests = shell::pages::resolver(shell::pages::Source::folder(*options.test_pages),
                                            context_.security_policy);
        // The embedded pages are asked first, so a test page can't replace one with the same path;
        // only a path they lack is looked up in the folder.
        application_->set_assets([store, tests](std::string_view path) {
            auto found = store(path);
            return found ? found : tests(path);
        });
    }
    // The handlers are moved out of options, which the constructor holds by value, so
    // options.commands is of no use after this loop.
    for (auto& [name, handler] : options.commands)
        application_->register_command(name, std::move(handler));
    if (options.record_private_scheme) {
        application_->register_scheme(
            "pimo-capture",
            [this](framework::scheme::Request request, framework::scheme::Responder responder) {
                {
                    // The lock covers only the append and is released before the response is sent.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                // Each request gets the same image and status 200, whatever it asked for, so tests
                // judge the recorded request and not the reply.
                responder.respond(
                    {200, {{"Content-Type", "image/png"}}, {std::begin(kPixel), std::end(kPixel)}});
            });
    }
    if (options.assemble)
        options.assemble(*application_);
    // Comes after the assets, commands, schemes and the assemble hook, so that pages find them all
    // in place. The result has two layers, an error or a plain false, and either one counts as not
    // started.
    auto started = application_->start();
    if (!started || !*started)
        throw std::runtime_error("the application did not start");
}

// Destroys the windows first, then turns the loop for 50 ms so that pending teardown work can run
// while application_ still exists; the members go only after this body.
PageHarness::~PageHarness() {
    for (auto* window : application_->windows())
        window->destroy();
    framework::testing::pump_for(std::chrono::milliseconds(50));
}

framework::window::Window* PageHarness::open(const std::string& label, const std::string& url,
                                             framework::window::Size size) {
    return open({.label = label, .url = url, .title = label, .size = size});
}

framework::window::Window* PageHarness::open(framework::window::Options options) {
    // Null stands for two failures, a window that was not created and a page that did not finish
    // loading. The caller need not destroy the window, as the destructor does so for those still
    // open.
    auto window = application_->create_window(std::move(options));
    if (!window || !watch(**window))
        return nullptr;
    return *window;
}

bool PageHarness::watch(framework::window::Window& window) {
    WebKitWebView* view = window.web_view();
    // Only the top frame is probed, so errors inside embedded frames don't reach the report.
    WebKitUserScript* probe =
        webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), probe);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(probe);
    // The first load may have begun before the probe was there.
    framework::testing::wait_for_page(window);
    webkit_web_view_reload(view);
    // The finished first load could satisfy the wait below, so the reload must first be seen to
    // begin. The result is ignored and the wait capped at 500 ms, because a quick reload may start
    // and end between two looks.
    framework::testing::pump_until([&] { return webkit_web_view_is_loading(view); },
                                   std::chrono::milliseconds(500));
    return framework::testing::wait_for_page(window);
}

json PageHarness::run(framework::window::Window& window, std::string_view body) {
    return framework::testing::run_script(window, body);
}

json PageHarness::problems(framework::window::Window& window) {
    auto answer = run(window, "return window.__pimoTestReport;");
    // A script's value comes back under "ok". Without that key the whole answer is returned, so a
    // failed script shows up as a problem and not as an empty report.
    return answer.contains("ok") ? answer["ok"] : answer;
}

bool PageHarness::wait_for(framework::window::Window& window, std::string_view condition) {
    return framework::testing::pump_until([&] {
        // The condition is pasted in as an argument, so it must be an expression, not a statement.
        // Boolean turns a truthy value such as a found element into true; a script that fails has
        // no "ok", counts as false and is tried again until the wait runs out.
        auto answer = run(window, "return Boolean(" + std::string(condition) + ");");
        return answer.value("ok", json(false)) == json(true);
    });
}

bool PageHarness::save_png(framework::window::Window& window, const std::filesystem::path& path) {
    struct Outcome {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } outcome;
    // The snapshot arrives through a callback run by the main loop. done and surface are kept
    // apart because a failed snapshot also calls back, with a null surface, and should end the
    // wait at once.
    webkit_web_view_get_snapshot(
        window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<Outcome*>(data);
            out.surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            out.done = true;
        },
        &outcome);
    if (!framework::testing::pump_until([&] { return outcome.done; }) || !outcome.surface)
        return false;
    std::filesystem::create_directories(path.parent_path());
    // Kept in a variable so that the surface, which belongs to the caller, is released whether or
    // not writing worked.
    bool written =
        cairo_surface_write_to_png(outcome.surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(outcome.surface);
    return written;
}

// Returns a copy made under the lock, so a test can go through it while further requests are being
// added.
std::vector<framework::scheme::Request> PageHarness::private_requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace pimo_capture_lib::testing
