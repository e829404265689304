// The core's model of the video editor: the one video the editor has open (its session) and the
// four sessions closed last, the check of the timeline the preview shows, at most one export at a
// time with progress, cancelling and a published state, and moving an editor's video to the trash
// without an export or a second move running over it. Reaches videos only through its ports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/ports/video_edit.hpp"
#include "core/src/video_edit/id.hpp"
#include "core/src/video_edit/info.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/plan.hpp"
#include "core/src/video_edit/preview.hpp"
#include "core/src/video_edit/timing.hpp"

namespace pimo_capture_core::video_edit {

// The video the editor has open.
struct EditorSession {
    // The video file or recording project; its bytes need not be UTF-8.
    std::filesystem::path source;
    EditorSessionId id;
    VideoInfo video;
    bool operator==(const EditorSession&) const = default;
};

enum class VideoExportPhase : std::uint8_t { Idle, Exporting, Completed, Failed, Cancelled };

/// The export as the editor shows it. `revision` orders snapshots: a late event never
/// replaces a newer state.
struct VideoExportSnapshot {
    std::uint32_t revision = 0;
    // The open session; none when no video is open.
    std::optional<EditorSessionId> session;
    // The latest export job begun; 0 before the first.
    std::uint32_t job = 0;
    VideoExportPhase phase = VideoExportPhase::Idle;
    /// 0–1 while exporting.
    float progress = 0;
    /// The written file, once completed.
    std::optional<std::string> path;
    // The failure's display text, once failed.
    std::optional<std::string> error;
    bool operator==(const VideoExportSnapshot&) const = default;
};

// One export, made by `begin_export` and owned by its caller; `run_export` and the exporter read
// it.
struct VideoExportJob {
    std::filesystem::path source;
    std::filesystem::path destination;
    plan::ValidatedExportPlan plan;
    std::optional<layers::RecordingLayers> layers;
    plan::VideoExportSettings settings;
    std::uint32_t job_id = 0;
    EditorSessionId session;
    VideoInfo video;
};

// Advances a snapshot revision counter and gives its new value; at the u32 maximum it stays there,
// so snapshots go on with that constant revision instead of wrapping back below older ones.
std::uint32_t next_revision(std::atomic<std::uint32_t>& counter);

// Receives each published export state, never under the service's lock.
using ExportListener = std::function<void(const VideoExportSnapshot&)>;

inline constexpr std::size_t kKeptClosedSessions = 4;
inline constexpr std::size_t kMaxPreviewSegments = 100'000;

// Callers on any thread. One lock guards the sessions, the export state and the counters; no port
// or listener is called while it is held. Port calls are fenced instead by the trashing flag and
// by the export's job id.
class VideoEditService {
  public:
    explicit VideoEditService(std::shared_ptr<ports::VideoEditor> editor);

    // The facts of a video, read through the port without the lock (on a blocking worker); an
    // empty video is `Error::InvalidRequest` "the video is empty".
    Result<VideoInfo> prepare(const std::filesystem::path& path) const;
    // Opens the prepared video as the new session; the open one, if any, joins the closed ones and
    // the export state returns to `Idle`. Refused: "the video is empty", "The video is being
    // moved to Trash", `Error::ExportInProgress`, "session id exhausted".
    Result<EditorSession> open_prepared(std::filesystem::path path, VideoInfo video);
    // Closes the open session with this id (any other id is ignored); during its export only once
    // the export ends.
    void close(EditorSessionId id);

    std::optional<EditorSession> session() const;
    // The open session's source, when it has this id.
    std::optional<std::filesystem::path> source(EditorSessionId id) const;
    // The source of the open session or of one of the four closed last with this id.
    std::optional<std::filesystem::path> saved_source(EditorSessionId id) const;

    // The preview's timeline checked against the open session: "The video is being moved to
    // Trash", `Error::SessionEnded`, "too many composition items" (above 100,000 segments), then
    // the segment and layer checks.
    Result<preview::PreviewTimelinePlan> preview_timeline(
        EditorSessionId id, std::vector<timing::TimeRange> segments,
        std::optional<layers::RecordingLayers> layers);

    // Begins an export of the open session: "The video is being moved to Trash",
    // `Error::SessionEnded` (also once its close is pending), `Error::ExportInProgress`, the plan's
    // checks, "export id exhausted". Publishes nothing: the caller announces a `snapshot` and runs
    // the job on a blocking worker.
    Result<VideoExportJob> begin_export(EditorSessionId id, plan::VideoExportPlan plan,
                                        std::vector<image::RgbaImage> images,
                                        std::filesystem::path destination);
    // Runs the job through the port, publishing each new whole percentage and, at the end, the
    // outcome; the outcome is kept only while the job is still the latest.
    void run_export(const VideoExportJob& job, const ExportListener& listener);
    // Asks the running export of this session to stop at its next progress report:
    // `Error::SessionEnded` for another session, "no export is running".
    Result<void> cancel_export(EditorSessionId id);
    // The file the open session's completed export wrote.
    std::optional<std::filesystem::path> exported_file(EditorSessionId id) const;

    // The export state now; every call takes the next revision (which stays at the u32 maximum).
    VideoExportSnapshot snapshot();

    // Moves a file to the trash (a file action on a recording). When it is the open session's
    // source, that session ends without joining the closed ones, and its id is returned; closed
    // sessions of that path are forgotten. Refused: `Error::ExportInProgress` for the source of a
    // running export, "The video is being moved to Trash" while another move runs.
    Result<std::optional<EditorSessionId>> trash_video(const std::filesystem::path& path,
                                                       ports::Trash& trash);
    // Moves the open session's source to the trash and gives its path; as `trash_video`, and
    // `Error::SessionEnded` when the session is not the open one.
    Result<std::filesystem::path> trash_source(EditorSessionId id, ports::Trash& trash);
    // A move to the trash is under way.
    bool trashing() const;

  private:
    struct ExportState {
        VideoExportPhase phase = VideoExportPhase::Idle;
        // Set in `Completed` only.
        std::filesystem::path path;
        // Set in `Failed` only.
        std::string error;
        float progress = 0;
        bool cancel_requested = false;
        bool close_pending = false;
    };

    struct Trashed {
        std::filesystem::path path;
        std::optional<EditorSessionId> closed;
    };

    // The locked parts; each expects `lock_` to be held.
    void keep_closed(EditorSession session);
    void reset_export();
    VideoExportSnapshot snapshot_locked();
    // "The video is being moved to Trash".
    static Error being_trashed();

    // One progress report of `job`: whether the export goes on.
    bool report_export_progress(const VideoExportJob& job, float fraction,
                                std::atomic<int>& last_percent, const ExportListener& listener);
    Result<Trashed> trash(std::variant<std::filesystem::path, EditorSessionId> target,
                          ports::Trash& trash);

    const std::shared_ptr<ports::VideoEditor> editor_;

    mutable std::mutex lock_;
    // Guarded by `lock_`.
    std::optional<EditorSession> open_;
    std::vector<EditorSession> closed_;  // newest first, at most four
    ExportState export_;
    std::uint32_t job_counter_ = 0;
    std::uint32_t session_counter_ = 0;
    bool trashing_ = false;

    // Advanced under `lock_` by `snapshot_locked`, read without it.
    std::atomic<std::uint32_t> revision_{0};
};

// JSON forms: the phase as "idle" … "cancelled"; the snapshot as one flat object with all seven
// keys in the order above, null for an absent session, path or error, and "progress" as the
// shortest text of its single-precision value.
void json_form(json::Enum<VideoExportPhase>& form);
void json_form(json::Record<VideoExportSnapshot>& form);

}  // namespace pimo_capture_core::video_edit
