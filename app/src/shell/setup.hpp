// The set-up step: run once on the main thread when the loop is ready, as a table of numbered
// steps in order. A fatal step's failure stops the rest and stops start-up with its text. Each
// feature adds its step at its number when it lands; steps of features not here are absent.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/documents.hpp"
#include "app/src/shell/tasks.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::setup {

struct Step {
    int number;
    std::string_view name;
    bool fatal;
    std::function<std::expected<void, std::string>()> run;
};

// Runs `steps` in order; a non-fatal failure is logged and the rest run.
std::expected<void, std::string> run_steps(const std::vector<Step>& steps);

// What start-up hands to set-up.
struct Inputs {
    std::shared_ptr<const ipc::TypedDescription> description{};
    std::shared_ptr<launch::documents::LaunchDocuments> documents{};
    std::shared_ptr<shell::tasks::TaskRuntime> tasks{};
    // The program the desktop's entry starts; none is installed without one.
    std::filesystem::path program{};
};

// The application's steps, in their order.
std::vector<Step> steps(pimo_framework::application::Application& app, const Inputs& inputs);

// The framework's set-up hook.
std::expected<void, std::string> setup(pimo_framework::application::Application& app,
                                       const Inputs& inputs);

}  // namespace pimo_capture_lib::shell::setup
