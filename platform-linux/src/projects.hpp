// The recorder's side of the document store: where a running recording goes, what the start-up
// recovery finished, and the native recording calls the adapter makes for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/recording/id.hpp"

namespace pimo_capture_project_storage {
// The project document store; the adapter holds the same shared object as the shell.
class DocumentStore;
class CaptureClaim;
}  // namespace pimo_capture_project_storage

namespace pimo_capture_platform_linux {

using pimo_capture_project_storage::DocumentStore;

namespace projects {

// Where one running recording goes.
struct CaptureOutput {
    // The `.movo` project document the recording is sealed into on stop.
    std::filesystem::path document;
    // The private capture folder the native recorder writes its package into; deleted on abort.
    std::filesystem::path folder;
    // The native stop has answered: the folder may hold the only copy of the recording.
    bool stopped = false;
    // Keeps the folder from being taken for an interrupted recording while this one runs.
    std::shared_ptr<pimo_capture_project_storage::CaptureClaim> claim;
    bool operator==(const CaptureOutput&) const = default;
};

// A recording finished at start-up from what an interrupted one left.
struct RecoveredRecording {
    std::filesystem::path document;
    std::uint32_t duration_ms = 0;
    // Not saved where it was meant to go: what the person is told, and where it is.
    std::optional<std::string> problem;
};

// What the start-up recovery did: the recordings it finished, and the folders it could not read
// and moved aside.
struct Recovery {
    std::vector<RecoveredRecording> recovered;
    std::vector<std::filesystem::path> set_aside;
};

// The path the native side must read for `path`: for a `.movo` document the media manifest of its
// working copy (extracted when needed), any other path unchanged. A store failure becomes the
// platform error with the failure's own text.
pimo_capture_core::Result<std::filesystem::path> media_source(DocumentStore& documents,
                                                              const std::filesystem::path& path);

// `vq_recording_control` for one recording: the native answer as text. Operation codes: 0 pause,
// 1 resume, 2 stop, 3 health check, 4 abort.
pimo_capture_core::Result<std::string> control(pimo_capture_core::recording::RecordingId id,
                                               std::uint32_t operation);

// `vq_recording_recover`: the staging package of a recording that never stopped finished as the
// project "<name>.movo" beside it; the path of its manifest.
pimo_capture_core::Result<std::filesystem::path> recover(const std::filesystem::path& staging,
                                                         const std::string& name);

}  // namespace projects

}  // namespace pimo_capture_platform_linux
