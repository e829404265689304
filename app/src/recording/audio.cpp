/*
 * Binds the three microphone commands to coroutines that hand their platform call to the blocking
 * pool and await it there. `answer` then folds the two layers of outcome, the task's own and the
 * platform's, into the single result the command gives back. Reading the inputs and asking for
 * access both answer a `RecordingAudioInputs`; opening the settings answers only success or an
 * error.
 */
#include "app/src/recording/audio.hpp"

#include "app/src/capture/capture.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/shell/state.hpp"

namespace pimo_capture_lib::recording::audio {

using pimo_capture_core::recording::audio::RecordingAudioInputs;
using pimo_framework::application::Application;

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::recording;
    using Inputs = std::expected<RecordingAudioInputs, ipc::IpcError>;
    catalogue.serve(
        cmd::recording_audio_inputs,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> asio::awaitable<Inputs> {
            // The work holds `state` by reference across the wait, so the state must outlive the
            // job on the pool.
            co_return answer(co_await tasks.blocking("recording audio inputs", [&state] {
                return state.platform()->recording_audio_inputs();
            }));
        });
    catalogue.serve(
        cmd::request_recording_microphone,
        [](shell::AppState& state, shell::tasks::TaskRuntime& tasks) -> asio::awaitable<Inputs> {
            co_return answer(co_await tasks.blocking("request microphone", [&state] {
                return state.platform()->request_recording_microphone();
            }));
        });
    catalogue.serve(
        cmd::open_microphone_settings,
        [](Application& app, shell::AppState& state, shell::tasks::TaskRuntime& tasks)
            -> asio::awaitable<std::expected<void, ipc::IpcError>> {
            co_return answer(co_await tasks.blocking("open microphone settings", [&app, &state] {
                // Comes before the settings call and in the same job, so the two cannot run in the
                // other order.
                capture::close_for_system_settings(app);
                return state.platform()->open_microphone_settings();
            }));
        });
}

}  // namespace pimo_capture_lib::recording::audio
