// How the running application is reached after start-up: the command line of the first or a
// later launch, and the run events of the loop (files opened, ready, exit requests, reopen).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/src/launch/documents.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::launch {

// What a command line can ask for. An empty action's feature has not landed: asking for it logs
// that and does nothing.
struct Actions {
    std::function<void()> capture_region{};                            // --capture
    std::function<void()> show_recent{};                               // --show-recent
    std::function<void()> show_settings{};                             // --settings
    std::function<void(const std::filesystem::path&)> edit_video{};    // --edit-video <path>
    std::function<void(const std::filesystem::path&)> open_project{};  // a .movo argument
    std::function<void()> present_launcher{};                          // --main, --capture-options
    std::function<void()> reopen{};  // a launch with nothing to say
    // A file the system asked to open that is no project.
    std::function<void(const std::filesystem::path&)> cannot_open{};
};

// The actions of the running application.
Actions actions_of(pimo_framework::application::Application& app);

// Nothing: false; only the program path: true; else whether --main or --capture-options is
// among them (the first argument included).
bool wants_main_window(const std::vector<std::string>& arguments);

// Acts on a command line (program path first).
void open_from_args(const Actions& actions, const std::vector<std::string>& arguments);

// A later launch's command line, its relative paths already resolved in its own folder.
void second_instance(const Actions& actions, const std::vector<std::string>& arguments);

// The loop's events: projects opened wait in `documents` until Ready, other files are said to
// be no project; an exit without a code (the last window closed) is always prevented; one with
// code 0 goes through the quit gate.
void run_event(pimo_framework::application::Application& app,
               launch::documents::LaunchDocuments& documents, const Actions& actions,
               const pimo_framework::application::RunEvent& event);

}  // namespace pimo_capture_lib::launch
