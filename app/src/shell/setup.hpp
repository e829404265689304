// Set-up: run once on the main thread when the loop is ready, it builds the features in the
// order they need each other, each with what it uses. A failure the program cannot start without
// stops the rest and stops start-up with its text; any other is logged and the rest go on.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/documents.hpp"
#include "app/src/shell/tasks.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::setup {

// What start-up hands to set-up.
struct Inputs {
    std::shared_ptr<const ipc::TypedDescription> description{};
    std::shared_ptr<launch::documents::LaunchDocuments> documents{};
    std::shared_ptr<shell::tasks::TaskRuntime> tasks{};
    // The program the desktop's entry starts; none is installed without one.
    std::filesystem::path program{};
    // The running program's version; without one there is no update server.
    std::optional<std::string> version{};
};

// The framework's set-up hook.
std::expected<void, std::string> setup(pimo_framework::application::Application& app,
                                       const Inputs& inputs);

}  // namespace pimo_capture_lib::shell::setup
