// The store's private side of a document: the workspace folder keyed by the document's canonical
// path, its record `workspace.json` with the document's fingerprint, the two non-blocking file
// locks, atomic record writes, the temporary file beside a document and the sweep of stale
// workspaces. Every other store operation stands on these pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/fwd.hpp"
#include "project-storage/src/error.hpp"
#include "project-storage/src/files.hpp"

namespace pimo_capture_project_storage::workspace {

using u128 = unsigned __int128;

// Under the store root.
inline constexpr std::string_view kCapturesFolder = "captures";
inline constexpr std::string_view kDocumentsFolder = "documents";
// Inside a workspace.
inline constexpr std::string_view kLockFile = "document.lock";
inline constexpr std::string_view kRecordFile = "workspace.json";
inline constexpr std::string_view kMediaFolder = "media.movo";
inline constexpr std::string_view kJournalFile = "transaction.json";
inline constexpr std::string_view kPreviousIndexFile = "previous-index.bin";
inline constexpr std::string_view kAbandonedFolder = "abandoned-recovery";

// A workspace whose record was not rewritten for longer than this is removed by the sweep.
inline constexpr u128 kMaxAgeNs = u128{604'800} * 1'000'000'000;

// What a document looked like: a changed fingerprint means it was replaced or modified.
struct Fingerprint {
    std::uint64_t size = 0;
    // Seconds since the Unix epoch times 1,000,000,000 plus the sub-second nanoseconds.
    u128 modified_ns = 0;

    // The document's length and modification time, following symbolic links.
    static IoResult<Fingerprint> of(const std::filesystem::path& document);
    bool operator==(const Fingerprint&) const = default;
};

// The record `workspace.json`.
struct Workspace {
    // The document path as the caller gave it.
    std::filesystem::path document{};
    // The media manifest in this workspace: `.tmpXXXXXX/media.movo/manifest.json`.
    std::filesystem::path source{};
    // The document's fingerprint when the workspace last matched it.
    Fingerprint fingerprint{};
    bool operator==(const Workspace&) const = default;
};

void json_form(pimo_capture_core::json::Record<Fingerprint>& form);
void json_form(pimo_capture_core::json::Record<Workspace>& form);

// The compact JSON text; "path contains invalid UTF-8 characters" for a path that is not UTF-8.
IoResult<std::string> to_json(const Workspace& record);

// The 64 lowercase hexadecimal digits naming the workspace of the document at `canonical`.
std::string workspace_key(const std::filesystem::path& canonical);

// The workspace folder of a document under the store root, created if missing. Every spelling of
// an existing document (symbolic links, relative paths) gives the same folder; a document that
// does not exist yet is keyed by its canonical folder and its name.
IoResult<std::filesystem::path> workspace_dir(const std::filesystem::path& root,
                                              const std::filesystem::path& document);

// An exclusive advisory lock on a whole file, held until this is dropped.
class FileLock {
  public:
    explicit FileLock(files::File file) : file_(std::move(file)) {}
    ~FileLock() { unlock(); }
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    // Let go of before the descriptor closes: a child process being started holds a copy of it
    // until it runs its program, and the lock would last as long.
    void unlock();

    files::File file_;
};

// The workspace's `document.lock`, and the document itself; another holder fails at once with
// the would-block error "Project is in use: {}".
IoResult<FileLock> lock_workspace(const std::filesystem::path& workspace);
IoResult<FileLock> lock_document(const std::filesystem::path& document);

// A small file read whole, straight from the file (records and journals): a regular file of at
// most 1 MiB.
IoResult<std::string> read_record_file(const std::filesystem::path& file);

// A document's workspace held for one operation: its folder, its lock and, when the document
// exists already, the document lock, taken in that order.
struct HeldWorkspace {
    std::filesystem::path folder;
    FileLock workspace_lock;
    std::optional<FileLock> document_lock{};
};
enum class DocumentLock : bool { Skip, Take };
IoResult<HeldWorkspace> hold_workspace(const std::filesystem::path& root,
                                       const std::filesystem::path& document,
                                       DocumentLock document_lock);

// The parsed `workspace.json`; none when it is missing, unreadable or malformed.
std::optional<Workspace> read_workspace(const std::filesystem::path& workspace);

// Writes `workspace.json` naming `document`, its media `manifest` and the document's fingerprint.
IoResult<void> record_workspace(const std::filesystem::path& document,
                                const std::filesystem::path& manifest,
                                const std::filesystem::path& workspace);

// Replaces `target` atomically with a record's JSON text ("Missing metadata folder" when it has
// no parent); the folder is flushed after the rename.
IoResult<void> write_json(const std::filesystem::path& target, std::string_view text);
IoResult<void> write_json(const std::filesystem::path& target, const Workspace& record);

// A new extraction folder `.tmpXXXXXX` of a workspace, removed with everything in it unless the
// operation keeps it.
class ExtractionFolder {
  public:
    static IoResult<ExtractionFolder> create_in(const std::filesystem::path& workspace);
    ~ExtractionFolder();
    ExtractionFolder(ExtractionFolder&& other) noexcept;
    ExtractionFolder& operator=(ExtractionFolder&&) = delete;
    ExtractionFolder(const ExtractionFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The package folder `media.movo` inside it.
    std::filesystem::path media() const { return path_ / kMediaFolder; }
    void keep() { is_kept_ = true; }

  private:
    explicit ExtractionFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool is_kept_ = false;
};

// A new `.tmpXXXXXX` in the document's folder, with the document's permissions when it exists.
IoResult<files::TempFile> sibling_temp_file(const std::filesystem::path& document);

// Removes a folder if it is empty; other failures than a missing or non-empty folder are logged.
void remove_empty_dir(const std::filesystem::path& folder);
// A missing file counts as removed.
IoResult<void> remove_file_if_present(const std::filesystem::path& file);

// The time now, in nanoseconds since the Unix epoch.
u128 now_ns();

// Flushes everything written on the file system holding `folder`: a working copy's files must be
// on disk before the record that names them is.
IoResult<void> flush_file_system(const std::filesystem::path& folder);

// The one-time sweep of the workspaces under the store root, as at the time `now`: removes those
// idle for longer than seven days and the stale extraction folders of the others, leaving alone
// every workspace with a journal or locked by another process. Never fails.
void sweep(const std::filesystem::path& root, u128 now);

}  // namespace pimo_capture_project_storage::workspace
