// The application library in the test process under Xvfb, assembled as start-up assembles it:
// the context with its grants, the page store, test command handlers and the private scheme,
// then `Application::start()`. A test opens a window by label, waits for its page, runs script in
// it, reads what went wrong there, and saves a picture of it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/shell/context.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::testing {

struct HarnessOptions {
    shell::context::RuntimeAuthority authority;
    // Test command handlers by command name.
    std::map<std::string, pimo_framework::commands::Handler> commands;
    // More of start-up's assembly, before the application starts: the command layer's grants and
    // page events, and once the shell lands, its real set-up.
    std::function<void(pimo_framework::application::Application&)> assemble;
    // Test pages the store lacks (the kit gallery) are served from this folder.
    std::optional<std::filesystem::path> test_pages;
    // The stand-in of the private scheme that records requests; off when `assemble` registers
    // the real one (WebKit takes one handler per scheme).
    bool record_private_scheme = true;
};

class PageHarness {
  public:
    explicit PageHarness(HarnessOptions options);
    ~PageHarness();

    pimo_framework::application::Application& application() { return *application_; }
    const shell::context::Context& context() const { return context_; }

    // Opens the window `label` at `url` ("settings.html?section=general") with the test script
    // that gathers console errors, uncaught errors and policy violations; waits for the page.
    pimo_framework::window::Window* open(const std::string& label, const std::string& url,
                                         pimo_framework::window::Size size = {800, 600});
    // The same with every option of the window: fixed sizes, decorations and so on.
    pimo_framework::window::Window* open(pimo_framework::window::Options options);

    // Adds the probe of `open` to a window the application opened itself, reloads its page so
    // the probe runs first, and waits for it.
    bool watch(pimo_framework::window::Window& window);

    // Runs the body of an async function in the page: {"ok": value} or {"error": text}.
    nlohmann::json run(pimo_framework::window::Window& window, std::string_view body);
    // {"errors": [...], "violations": [...]} gathered since the page loaded.
    nlohmann::json problems(pimo_framework::window::Window& window);
    // Waits until `condition` (a script expression) is true in the page.
    bool wait_for(pimo_framework::window::Window& window, std::string_view condition);
    bool save_png(pimo_framework::window::Window& window, const std::filesystem::path& path);

    // Requests the private scheme `pimo-capture` received, in order.
    std::vector<pimo_framework::scheme::Request> private_requests() const;

  private:
    shell::context::Context context_;
    std::unique_ptr<pimo_framework::application::Application> application_;
    mutable std::mutex mutex_;  // guards `requests_`; the scheme handler runs on the main thread
    std::vector<pimo_framework::scheme::Request> requests_;
};

}  // namespace pimo_capture_lib::testing
