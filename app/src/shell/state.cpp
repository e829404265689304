/*
 * Builds the state from the bottom up: the platform adapter over the document store, then the
 * three services over that adapter. `settings()` may be called only after `install_settings`, as
 * nothing here sets that store.
 */
#include "app/src/shell/state.hpp"

namespace pimo_capture_lib::shell {

std::shared_ptr<AppState> AppState::create(
    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents) {
    // The constructor is private, which rules out `make_shared`.
    std::shared_ptr<AppState> state(new AppState());
    state->documents_ = documents;
    state->platform_ = pimo_capture_platform_linux::LinuxPlatform::with_documents(documents);
    state->capture_ =
        std::make_unique<pimo_capture_core::capture::CaptureService>(state->platform_);
    state->recording_ =
        std::make_unique<pimo_capture_core::recording::RecordingService>(state->platform_);
    state->video_edit_ =
        std::make_unique<pimo_capture_core::video_edit::VideoEditService>(state->platform_);
    return state;
}

}  // namespace pimo_capture_lib::shell
