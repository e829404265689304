// The application object: the GTK main loop on the main thread, the funnel onto it, run events
// (opened files, ready, exit requests, reopen), exit and restart, single instance over the
// session bus, and the registries the pages reach: windows, commands, events and URL schemes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/src/acl.hpp"
#include "framework/src/commands.hpp"
#include "framework/src/error.hpp"
#include "framework/src/menu_model.hpp"
#include "framework/src/scheme.hpp"
#include "framework/src/window.hpp"

typedef struct _GtkApplication GtkApplication;

namespace pimo_framework::application {

struct Options {
    // The reverse-domain identifier ("app.pimo.capture"): the name on the session bus, the
    // scheme of links into the application, and the name of its data and cache folders.
    std::string id{};
    std::string name{};  // shown to people ("Pimo Capture")
    // The scheme of the application's own pages: they are served at "<scheme>://localhost/".
    std::string page_scheme{};
    // The command line, program path first.
    std::vector<std::string> arguments{};
    // A second launch hands its command line to the running one and ends.
    bool single_instance = true;
    // Web storage in memory only (tests), instead of the user's data and cache folders.
    bool ephemeral_storage = false;
};

class Application;

namespace run_event {
// Files the system asked the application to open, as local paths. Those of the first launch
// arrive before the set-up hook runs.
struct Opened {
    std::vector<std::filesystem::path> paths;
};
// The set-up hook has returned and the loop runs.
struct Ready {};
// `exit` asked with its code; the last window closing asks without one. Unless prevented, the
// loop ends (with code 0 when none was given).
struct ExitRequested {
    std::optional<int> code;
    void prevent() const { *prevented = true; }
    std::shared_ptr<bool> prevented;
};
// The application was activated again without a command line of its own (the desktop's
// launcher, a second launch through the session bus without arguments).
struct Reopen {};
}  // namespace run_event

using RunEvent =
    std::variant<run_event::Opened, run_event::Ready, run_event::ExitRequested, run_event::Reopen>;

// A later launch of the program while this one runs.
struct SecondLaunch {
    // Its command line, program path first, less the files and links it opened; relative
    // paths are resolved against its working folder.
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;
};

class Application {
  public:
    // Main thread. Nothing starts until `run`.
    explicit Application(Options options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Before `run`.
    void set_setup(std::function<std::expected<void, std::string>(Application&)> setup);
    void on_run_event(std::function<void(Application&, const RunEvent&)> handler);
    void on_second_launch(std::function<void(Application&, const SecondLaunch&)> handler);
    // Links into the application (URLs of the scheme named by the id), as a JSON array of texts.
    void on_links(std::function<void(Application&, const std::string& urls_json)> handler);

    // Starts the application and runs the loop until it ends; answers the exit code. A second
    // launch hands its command line over and answers 0 at once.
    int run();

    // `run` in two halves, for tests that drive the loop themselves: `start` registers,
    // opens the first launch's files, runs the set-up hook and reports Ready. False: this
    // launch was handed to the running instance.
    Result<bool> start();
    // The code the loop ended with, once it has.
    std::optional<int> exit_code() const;

    // Set-up: who may send what, and what answers.
    acl::Capabilities& capabilities();
    // A call whose arguments are longer than `arguments_limit` bytes is refused unread.
    void register_command(std::string name, commands::Handler handler,
                          std::size_t arguments_limit = commands::kArgumentsLimit);
    // Events pages may emit (`plugin:event|emit`); all others are refused. With `check`, a
    // payload it refuses is refused too: other pages obey these events.
    void allow_page_event(std::string event, commands::PayloadCheck check = {});
    void register_scheme(std::string scheme, scheme::Handler handler);
    void set_assets(scheme::AssetResolver resolver);

    // The application menu (`app_menu::default_menu` is where it starts); the accelerators of
    // its entries work in every window. Before `start` it is kept until then, and a menu that
    // does not build makes `start` fail. Main thread.
    Result<void> set_menu(menu_model::Menu menu);
    // Every menu event of the application reaches every handler, with the entry's id.
    void on_menu_event(std::function<void(Application&, const std::string& id)> handler);
    // Raises a menu event, for menus the application shows itself (the tray). Main thread.
    void raise_menu_event(const std::string& id);

    // Any thread.
    bool is_main_thread() const;
    // Runs `closure` on the main thread: at once when called there, else queued in order.
    // Fails once the loop has ended.
    Result<void> run_on_main_thread(std::function<void()> closure);
    // Raises an exit request with the code; unless prevented, the loop ends with it.
    void exit(int code);
    // Replaces the running program with a new start of itself, with the same command line.
    [[noreturn]] void restart();
    // To every listener of `event`.
    Result<void> emit(std::string event, std::string payload_json);
    // To the listeners of the window `label` and those listening for events sent to it.
    Result<void> emit_to(std::string label, std::string event, std::string payload_json);
    std::vector<std::string> window_labels() const;

    // Main thread.
    Result<window::Window*> create_window(window::Options options);
    window::Window* window(std::string_view label) const;
    std::vector<window::Window*> windows() const;
    window::Appearance appearance() const;
    // The first launch's command line, less the files and links it opened.
    const std::vector<std::string>& arguments() const;
    const Options& options() const;
    GtkApplication* native_handle() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pimo_framework::application
