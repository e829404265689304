// The whole program in the test process, set up as start-up sets it up, and the folders of this
// run that it keeps its settings, documents and log in.
#pragma once

#include <memory>
#include <utility>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/typed_description.hpp"
#include "app/src/launch/documents.hpp"
#include "app/src/launch/launch.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/run.hpp"
#include "app/src/shell/setup.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/tests/support/page_harness.hpp"

namespace pimo_capture_lib::testing {

// Harness options setting the program up over `tasks` with every command served; with
// `launches`, a second launch reaches it as start-up delivers one.
inline HarnessOptions whole_program(std::shared_ptr<shell::tasks::TaskRuntime> tasks,
                                    bool launches) {
    auto described = ipc::typed_description();
    shell::serve_features(described.commands);
    shell::setup::Inputs inputs{std::make_shared<const ipc::TypedDescription>(std::move(described)),
                                std::make_shared<launch::documents::LaunchDocuments>(),
                                std::move(tasks)};
    HarnessOptions options;
    options.authority = ipc::runtime_authority();
    // The real private scheme is registered by set-up.
    options.record_private_scheme = false;
    options.assemble = [inputs, launches](pimo_framework::application::Application& app) {
        shell::managed::of(app).manage(inputs.tasks);
        app.set_setup([inputs](pimo_framework::application::Application& app) {
            return shell::setup::setup(app, inputs);
        });
        if (launches)
            app.on_run_event(
                [documents = inputs.documents](pimo_framework::application::Application& app,
                                               const pimo_framework::application::RunEvent& event) {
                    launch::run_event(app, *documents, launch::actions_of(app), event);
                });
    };
    return options;
}

}  // namespace pimo_capture_lib::testing
