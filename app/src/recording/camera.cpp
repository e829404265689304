/*
 * Binds the four camera commands to coroutines that pass the platform call to the blocking pool,
 * await it, and turn the outcome into the command's answer with the `answer` template of the
 * microphone commands. Reading the cameras and asking for access both answer a `CameraInputs`,
 * while the settings and the preview answer only success or an error.
 */
#include "app/src/recording/camera.hpp"

#include "app/src/capture/capture.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/recording/audio.hpp"
#include "app/src/shell/state.hpp"

namespace pimo_capture_lib::recording::camera {

using pimo_capture_core::recording::camera::CameraInputs;
using pimo_capture_lib::recording::audio::answer;
using pimo_framework::application::Application;

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::recording;
    using Inputs = std::expected<CameraInputs, ipc::IpcError>;
    using Done = std::expected<void, ipc::IpcError>;
    catalogue.serve(
        cmd::recording_camera_inputs,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> asio::awaitable<Inputs> {
            co_return answer(co_await tasks.blocking("recording camera inputs", [&state] {
                return state.platform()->recording_camera_inputs();
            }));
        });
    catalogue.serve(
        cmd::request_recording_camera,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> asio::awaitable<Inputs> {
            co_return answer(co_await tasks.blocking("request camera", [&state] {
                return state.platform()->request_recording_camera();
            }));
        });
    catalogue.serve(
        cmd::open_camera_settings,
        [](Application& app, shell::AppState& state,
           shell::tasks::TaskRuntime& tasks) -> asio::awaitable<Done> {
            co_return answer(co_await tasks.blocking("open camera settings", [&app, &state] {
                // The capture is told to close before the settings are opened; both calls share
                // one job so that this order holds.
                capture::close_for_system_settings(app);
                return state.platform()->open_camera_settings();
            }));
        });
    // The work is a named local: GCC 12 built a lambda made inside the `co_await` with the
    // parameter's short string still pointing into the coroutine frame, freed before the work.
    catalogue.serve(
        cmd::recording_camera_preview,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks,
           std::optional<std::string> camera) -> asio::awaitable<Done> {
            auto show = [&state, camera = std::move(camera)] {
                // The view points into the string that the lambda owns, so it is good only while
                // this lambda lives. A command without a camera passes on none, which stays
                // distinct from an empty name.
                return state.platform()->preview_camera(
                    camera ? std::optional<std::string_view>(*camera) : std::nullopt);
            };
            // Moving the work takes its string along to the pool, so `show` must not be used after
            // this line.
            co_return answer(co_await tasks.blocking("recording camera preview", std::move(show)));
        });
}

}  // namespace pimo_capture_lib::recording::camera
