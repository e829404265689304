/*
 * Keeps the edits of each video between sessions and gives them back only while they still belong
 * to that video. Document files hold their own edits through the document store; other videos get
 * a JSON file in one folder, named by a hash of the path and stamped with the video's size and
 * time. Saves run under a mutex and must carry a rising revision per session, so a late older save
 * cannot overwrite a newer one. The folder is pruned once, when the store is built.
 */
#include "app/src/video_editor/projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/video_projects.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::video_editor::projects {

namespace {

namespace fs = std::filesystem;
namespace files = pimo_capture_project_storage::files;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;
using pimo_capture_core::video_projects::Saved;
using pimo_capture_project_storage::ErrorKind;
using pimo_capture_project_storage::IoError;

constexpr std::string_view kTarget = "pimo_capture_lib::video_editor::projects";
// A saved file is its project (at most 8 MiB) and a few fields; anything far larger is not ours.
constexpr std::uint64_t kMaxSavedFileBytes = 2 * kMaxProjectBytes;

// Tells whether a video is still the file that was edited, without reading its contents: both
// values are compared for equality on loading.
struct VideoStamp {
    std::uint64_t size = 0;
    json::u128 modified_ms = 0;
};

// The video's size and modification time, links followed; none when it cannot be read or its
// time lies before 1970.
std::optional<VideoStamp> stamp_of(const fs::path& video) {
    struct stat info {};
    // A negative time is refused before the cast below, which would turn it into a huge unsigned
    // number.
    if (::stat(video.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return std::nullopt;
    // Whole milliseconds, the rest cut off: 1,700,000,000 s and 123,456,789 ns give
    // 1,700,000,000,123.
    return VideoStamp{
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified_ms = static_cast<json::u128>(info.st_mtim.tv_sec) * 1000 +
                       static_cast<json::u128>(info.st_mtim.tv_nsec / 1'000'000),
    };
}

// A read failure and malformed content give the same empty result. `load` takes it as no project,
// while `prune` deletes the file.
std::optional<Saved> read_saved(const fs::path& file) {
    auto text = files::read_stored_file(file, kMaxSavedFileBytes);
    if (!text)
        return std::nullopt;
    auto saved = json::read<Saved>(*text);
    if (!saved)
        return std::nullopt;
    return std::move(*saved);
}

// Certainly gone: the look-up finds no such entry in a folder that exists. A video whose folder
// is missing (an unmounted disk) or cannot be looked into may come back, and keeps its edits.
bool is_certainly_gone(const fs::path& video) {
    struct stat info {};
    // Any error other than ENOENT, such as a denied permission, says nothing about the video, so
    // it counts as still there.
    if (::stat(video.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    // ENOENT is also the answer when the folder is missing. With no /mnt/usb, /mnt/usb/clip.mp4 is
    // kept; with that folder present and no clip in it, the clip is gone.
    const auto folder = video.parent_path();
    if (folder.empty())
        return false;
    struct stat folder_info {};
    return ::stat(folder.c_str(), &folder_info) == 0 && S_ISDIR(folder_info.st_mode);
}

IoError failure(ErrorKind kind, std::string text) {
    return IoError(kind, std::move(text));
}

}  // namespace

// 64-bit FNV-1a over the path's native bytes, wrapping on overflow. The result names files on
// disk, so changing a constant or the order of the two steps would leave earlier saves unfound.
std::uint64_t path_hash(const fs::path& video) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
    for (unsigned char byte : video.native()) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Padded to 16 digits, so a hash of 0xab gives 00000000000000ab.json. Two paths could share a
// name; `load` therefore compares the stored source as well.
std::string file_name(const fs::path& video) {
    return fmt::format("{:016x}.json", path_hash(video));
}

// A file that is already absent is no error. Other failures are only logged, so pruning goes on
// with the next file.
void remove_saved(const fs::path& file) {
    std::error_code failed;
    fs::remove(file, failed);
    if (failed)
        log::warn(kTarget, "could not remove the saved project {}: {}", file.string(),
                  IoError::from_errno(failed.value()));
}

ProjectStore::ProjectStore(fs::path folder,
                           std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents)
    : folder_(std::move(folder)), documents_(std::move(documents)) {
    // Runs before anyone else can hold the store, so it needs no lock.
    prune();
}

IoResult<void> ProjectStore::put_session(const fs::path& video,
                                         pimo_capture_core::video_edit::EditorSessionId session,
                                         std::uint32_t revision,
                                         std::optional<std::string_view> project) {
    // Held through the file work too, so that the revision check, the write and the recorded
    // revision stay one step for concurrent saves.
    std::lock_guard lock(mutex_);
    // With 5 recorded, revisions 4 and 5 return success without writing and 6 goes on.
    if (auto last = revisions_.find(session.value);
        last != revisions_.end() && last->second >= revision)
        return {};
    if (revisions_.size() > kMaxTrackedSessions) {
        // The comparison prevents an unsigned wrap: an id no larger than the distance gives 0,
        // which erases nothing. Otherwise, with a distance of 100, session 500 would drop the ids
        // below 400.
        const std::uint32_t oldest_kept =
            session.value > kForgottenDistance ? session.value - kForgottenDistance : 0;
        std::erase_if(revisions_, [&](const auto& entry) { return entry.first < oldest_kept; });
    }

    if (pimo_capture_project_storage::is_document(video)) {
        if (auto saved = documents_->save_edit(video, project); !saved)
            return saved;
    } else {
        const auto file = folder_ / file_name(video);
        // No project means the edits are forgotten; removing a file that was never written also
        // succeeds.
        if (!project) {
            std::error_code failed;
            fs::remove(file, failed);
            if (failed)
                return std::unexpected(IoError::from_errno(failed.value()));
        } else {
            if (project->size() > kMaxProjectBytes)
                return std::unexpected(failure(ErrorKind::InvalidData, "the project is too large"));
            // Parsed so that the project is stored as JSON inside the saved file rather than as a
            // quoted string, and so that broken text never replaces good edits.
            auto value = json::Value::parse(*project);
            if (!value)
                return std::unexpected(
                    failure(ErrorKind::InvalidData,
                            fmt::format("the project is not JSON: {}", value.error().text())));
            // Taken at each save, so the edits are tied to the video as it is now.
            const auto stamp = stamp_of(video);
            if (!stamp)
                return std::unexpected(failure(ErrorKind::NotFound, "the video is gone"));
            auto text = json::write(Saved{.source = video,
                                          .size = stamp->size,
                                          .modified_ms = stamp->modified_ms,
                                          .project = std::move(*value)});
            if (!text)
                return std::unexpected(
                    failure(ErrorKind::InvalidInput, std::string(text.error().text())));
            std::error_code failed;
            fs::create_directories(folder_, failed);
            if (failed)
                return std::unexpected(IoError::from_errno(failed.value()));
            // Flushed, renamed into place and the folder flushed: a crash leaves the old edits or
            // the new ones, never an empty file.
            if (auto written = files::replace_file_atomically(file, files::as_bytes(*text),
                                                              "Missing projects folder");
                !written)
                return written;
        }
    }
    // Recorded only after the save succeeded; a failed one can be tried again with the same
    // revision.
    revisions_[session.value] = revision;
    return {};
}

std::optional<std::string> ProjectStore::load(const fs::path& video) const {
    if (pimo_capture_project_storage::is_document(video)) {
        auto edit = documents_->load_edit(video);
        if (!edit) {
            log::warn(kTarget, "could not load MOVO edits: {}", edit.error());
            return std::nullopt;
        }
        // A document without edits gives an empty optional here, with no warning.
        return std::move(*edit);
    }
    auto saved = read_saved(folder_ / file_name(video));
    if (!saved)
        return std::nullopt;
    const auto stamp = stamp_of(video);
    // Path, size and time must all match, so a different video later put at the same path does not
    // inherit these edits.
    if (!stamp || saved->source != video || saved->size != stamp->size ||
        saved->modified_ms != stamp->modified_ms)
        return std::nullopt;
    auto text = json::write(saved->project);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

// Deletes files that cannot be read as saved projects and those whose video is certainly gone,
// then keeps the newest `kKeptFiles`. The folder must hold nothing else, as any other regular file
// in it would be removed.
void ProjectStore::prune() const {
    std::error_code failed;
    fs::directory_iterator listing(folder_, failed);
    // A folder that does not exist yet ends here; the first save creates it.
    if (failed)
        return;

    struct Kept {
        fs::path file;
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Kept> kept;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(failed)) {
        if (failed)
            break;
        std::error_code unreadable;
        // Only files: a folder someone put here is not ours to delete.
        if (!it->is_regular_file(unreadable) || unreadable)
            continue;
        const auto& file = it->path();
        auto saved = read_saved(file);
        if (!saved || is_certainly_gone(saved->source)) {
            remove_saved(file);
            continue;
        }
        std::error_code no_time;
        auto modified = fs::last_write_time(file, no_time);
        kept.push_back({file, no_time ? std::nullopt : std::optional(modified)});
    }
    // Newest first, with files of unknown time at the end, so those are the first to go. Two
    // unknown times compare as equal, which keeps the ordering valid for the sort.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.modified && b.modified)
            return *a.modified > *b.modified;
        return a.modified.has_value() && !b.modified.has_value();
    });
    // With a limit of 2 and three files, only index 2, the oldest, is removed; at or below the
    // limit the loop does not run.
    for (std::size_t i = kKeptFiles; i < kept.size(); ++i)
        remove_saved(kept[i].file);
}

}  // namespace pimo_capture_lib::video_editor::projects
