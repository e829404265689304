// Where an edited video may be exported: the default destination beside the source, free file
// names, the folders the user picked in this run of the program, and the check every export
// destination passes. Names are looked at themselves, never through a link: only a missing entry
// is free.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/video_edit/id.hpp"

namespace pimo_capture_core::video_edit {
class VideoEditService;
}

namespace pimo_capture_lib::video_editor::destination {

namespace core = pimo_capture_core;
using core::video_edit::EditorSessionId;

inline constexpr std::string_view kEditedSuffix = " (edited)";

// The refusals of the destination check.
inline constexpr std::string_view kNotMp4 = "Choose an absolute file path ending in .mp4.";
inline constexpr std::string_view kTaken = "A file already exists there. Choose a different name.";
inline constexpr std::string_view kFolderGone =
    "The export folder no longer exists. Choose another location.";
inline constexpr std::string_view kUnknownFolder = "Choose the export folder with Choose folder….";

// The folders picked in the export folder dialog, all of one session: the session of the latest
// pick. One per process, never written to disk.
class ChosenFolders {
  public:
    // Forgets every other session's folders, then appends this one (a repeat is kept twice).
    void add(EditorSessionId session, std::filesystem::path folder);
    // The session's folders, in the order they were picked.
    std::vector<std::filesystem::path> of(EditorSessionId session) const;

  private:
    mutable std::mutex mutex_;  // guards `entries_`
    std::vector<std::pair<EditorSessionId, std::filesystem::path>> entries_;
};

// The source path of the open session with this id, or `SessionEnded`.
core::Result<std::filesystem::path> source(const core::video_edit::VideoEditService& video,
                                           EditorSessionId session);

// Whether anything is at `path` itself: any entry, a dangling link included, or a look that failed
// for another reason than the entry's absence.
bool is_taken(const std::filesystem::path& path);

// The first of "stem.ext", "stem (2).ext", "stem (3).ext", … that is not taken in `folder`. When
// the folder cannot be looked into at all, the first name tried whose look failed (the export
// check refuses it again), so the search always ends.
std::string free_file_name(std::string_view stem, std::string_view extension,
                           const std::filesystem::path& folder);

// The default destination: "<stem> (edited).mp4" (one " (edited)" however often a video is
// re-exported) under a free name, in `folder` when it is an absolute existing folder, else beside
// the source ("." when it has no folder).
std::filesystem::path edited_path_in(const std::filesystem::path& source,
                                     const std::optional<std::filesystem::path>& folder);

// Whether one of `allowed`, made canonical now, is `canonical_parent`; folders that cannot be made
// canonical (moved, deleted, out of reach) are skipped.
bool is_known_folder(std::span<const std::filesystem::path> allowed,
                     const std::filesystem::path& canonical_parent);

// The folders an export of a session may write to, in order: those picked for it, the source's
// folder, the remembered export folder.
std::vector<std::filesystem::path> known_folders(
    std::vector<std::filesystem::path> picked, const std::filesystem::path& source,
    const std::optional<std::filesystem::path>& remembered);

// The destination check, first failure deciding the `InvalidRequest` text: `kNotMp4` (not an
// absolute path with the extension mp4 in any ASCII case), `kTaken` (the source itself, or
// `is_taken`), `kFolderGone` (no existing parent folder), `kUnknownFolder` (the canonical parent is
// none of `allowed`).
core::Result<void> check(const std::filesystem::path& destination,
                         const std::filesystem::path& source,
                         std::span<const std::filesystem::path> allowed);

}  // namespace pimo_capture_lib::video_editor::destination
