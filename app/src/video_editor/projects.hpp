// The video editor's saved projects: the page's edits of a movie kept in a small JSON file named
// after a hash of the movie's path (a `.movo` document keeps its own through the document store),
// guarded against saves that arrive out of order, and pruned once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/video_edit/id.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_project_storage {
class DocumentStore;
}

namespace pimo_capture_lib::video_editor::projects {

using pimo_capture_project_storage::IoResult;

// The projects folder's name inside the application's data folder.
inline constexpr std::string_view kFolderName = "video-projects";
inline constexpr std::size_t kMaxProjectBytes = 8'388'608;
// Saved files that survive start-up, newest first.
inline constexpr std::size_t kKeptFiles = 200;
// The revision map is pruned past this many sessions, of those 16 ids or more older than the saver.
inline constexpr std::size_t kMaxTrackedSessions = 32;
inline constexpr std::uint32_t kForgottenDistance = 16;

// The 64-bit FNV-1a hash of the path's bytes as given (no resolution of links or separators).
std::uint64_t path_hash(const std::filesystem::path& video);
// "0000000000001234.json" for a path whose hash is 0x1234.
std::string file_name(const std::filesystem::path& video);

// Removes a saved project file; a failure is logged and otherwise ignored.
void remove_saved(const std::filesystem::path& file);

// One per process, made by set-up; called on the blocking pool only.
class ProjectStore {
  public:
    // Prunes `folder` before returning.
    ProjectStore(std::filesystem::path folder,
                 std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents);

    const std::filesystem::path& folder() const { return folder_; }

    // Saves the session's project of `video` at `revision` (none: forget it). A revision not newer
    // than the session's last successful save succeeds without writing. Fails with "the project is
    // too large", "the project is not JSON: {}", "the video is gone", "path contains invalid UTF-8
    // characters", the document store's error or the file system's; a failure records nothing,
    // so the same revision is tried again.
    IoResult<void> put_session(const std::filesystem::path& video,
                               pimo_capture_core::video_edit::EditorSessionId session,
                               std::uint32_t revision, std::optional<std::string_view> project);

    // The saved project text of `video` when its file still matches the video's size and
    // modification time; none on any problem. Takes no lock.
    std::optional<std::string> load(const std::filesystem::path& video) const;

    // Removes unreadable files and those whose video is certainly gone (no such file in a folder
    // that exists, so a movie on an unmounted disk keeps its edits), then all but the newest 200.
    void prune() const;

  private:
    const std::filesystem::path folder_;
    const std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents_;

    std::mutex mutex_;  // held across a whole save; guards `revisions_`
    std::map<std::uint32_t, std::uint32_t> revisions_;
};

}  // namespace pimo_capture_lib::video_editor::projects
