// The microphone commands of the recording setup: the inputs with their permission, the request
// for access, and the desktop's microphone settings. Each waits for the native module on the
// blocking pool.
#pragma once

#include <expected>

#include "app/src/ipc/error.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/error.hpp"

namespace pimo_capture_lib::ipc {
class Catalogue;
}

namespace pimo_capture_lib::recording::audio {

// Gives `recording_audio_inputs`, `request_recording_microphone` and `open_microphone_settings`
// their bodies.
void serve(ipc::Catalogue& catalogue);

// A blocking step's outcome as a command's answer: a failed task is `internal`, a core error is
// converted by its kind.
template <typename T>
std::expected<T, ipc::IpcError> answer(shell::tasks::Outcome<pimo_capture_core::Result<T>> done) {
    if (!done)
        return std::unexpected(ipc::IpcError::from(done.error()));
    if (!*done)
        return std::unexpected(ipc::IpcError::from(done->error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(**done);
}

}  // namespace pimo_capture_lib::recording::audio
