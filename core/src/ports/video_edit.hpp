// The ports of the video editor: reading a video's facts and a recording project's layers,
// exporting an edited video with progress, and moving a file to the desktop's trash. The editing
// service makes every call of them through the adapter panic guard ("video adapter panicked").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/src/error.hpp"
#include "core/src/video_edit/info.hpp"
#include "core/src/video_edit/layers.hpp"

namespace pimo_capture_core::video_edit {
struct VideoExportJob;
}

namespace pimo_capture_core::ports {

// Called with the fraction of an export done (0 to 1, as the exporter measures it), from any
// thread and any number of times during the export, never after; answers false to stop it.
using ExportProgress = std::function<bool(float fraction)>;

class VideoEditor {
  public:
    virtual ~VideoEditor() = default;
    // A recording project's saved layer settings, whether keystrokes were captured, its warnings
    // and the size of its camera source; none when the project reports none.
    virtual Result<std::optional<video_edit::layers::RecordingLayerInfo>> recording_layers(
        const std::filesystem::path& project) = 0;
    // The duration in milliseconds and the size as shown of a video file or recording project.
    virtual Result<video_edit::VideoInfo> video_info(const std::filesystem::path& path) = 0;
    // Writes the edited video the job describes to its destination, reporting progress. Once
    // `progress` answers false the export stops and fails with `Error::Cancelled`; any other
    // failure is another `Error` (usually `Error::Platform` with the native message).
    virtual Result<void> export_video(const video_edit::VideoExportJob& job,
                                      const ExportProgress& progress) = 0;
};

class Trash {
  public:
    virtual ~Trash() = default;
    // The item is in the desktop's trash afterwards (a recording project with its whole folder).
    virtual Result<void> move_to_trash(const std::filesystem::path& path) = 0;
};

}  // namespace pimo_capture_core::ports
